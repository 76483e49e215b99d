"""The Python side of people.rules: copy this folder to start rules of your own.

The engine calls `person(user_data)` for each name that follows a title. `user_data` is a
dictionary shared by the actions of one document ("language" and "document_id" are in it);
`match_info()` reaches what the rule matched. Returning False would take the capture's
concept out again.
"""

from typing import Any

from kelvra.package.lib.kelvra_plugin import match_info


def person(user_data: dict[str, Any]) -> bool:
    match = match_info()
    name = match.capture()                   # the name: the tokens after the title
    title = match.rule().find_one("Title")   # the Title concept inside the whole match
    tokens = name.tokens

    found = name.add_concept("Person")       # shows in the result's JSON with its attributes
    found.add_attribute("title", title.text if title else "")
    found.add_attribute("kind", title.attribute("kind") if title else "")
    found.add_attribute("given", tokens[0].literal if len(tokens) > 1 else "")
    found.add_attribute("surname", tokens[-1].literal)
    found.add_attribute("stem", name.stem("_"))
    found.add_attribute("language", match.property("language"))

    user_data["people"] = user_data.get("people", 0) + 1
    found.add_attribute("number", str(user_data["people"]))
    return True

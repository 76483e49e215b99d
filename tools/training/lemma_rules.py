"""How a lemma is made from a word form: edit scripts, learned by part of speech and suffix.

A script cuts code points from the front and the back of the lower-case form and adds
texts there ("gemacht" -> cut "ge" and "t", add "en" -> "machen"). For a form the training
text never showed with its part of speech, the script of the longest suffix seen with that
part of speech decides. TaggerModel::lemma (engine/analysis/tagger_model.cpp) applies them
the same way.
"""

from collections import Counter, defaultdict
from dataclasses import dataclass

LONGEST_SUFFIX = 8  # code points of the form that choose a script
# A script that adds this many code points more than it cuts expands an abbreviation ("nov" ->
# "november"): right for the word it was learnt on, nonsense for others ("ivanov"), so it
# only stands where it makes a lemma of the training text.
EXPANSION = 3


@dataclass(frozen=True)
class Script:
    front_cut: str
    front_add: str
    back_cut: str
    back_add: str

    def fits(self, lower: str) -> bool:
        """Only a form that has what the script cuts, with something left between."""
        return (len(self.front_cut) + len(self.back_cut) < len(lower)
                and lower.startswith(self.front_cut) and lower.endswith(self.back_cut))

    def apply(self, lower: str) -> str:
        return self.front_add + lower[len(self.front_cut):len(lower) - len(self.back_cut)] + self.back_add

    def expands(self) -> bool:
        return (len(self.front_add) + len(self.back_add)
                >= len(self.front_cut) + len(self.back_cut) + EXPANSION)


IDENTITY = Script("", "", "", "")


def script_for(lower: str, lemma: str) -> Script | None:
    """The script that turns a form into its lemma around their longest common substring;
    None when they share nothing."""
    best_length, best_form, best_lemma = 0, 0, 0
    # Dynamic programming over code points; forms are short.
    previous = [0] * (len(lemma) + 1)
    for i in range(1, len(lower) + 1):
        current = [0] * (len(lemma) + 1)
        for j in range(1, len(lemma) + 1):
            if lower[i - 1] == lemma[j - 1]:
                current[j] = previous[j - 1] + 1
                if current[j] > best_length:
                    best_length, best_form, best_lemma = current[j], i - current[j], j - current[j]
        previous = current
    if best_length == 0:
        return None
    return Script(lower[:best_form], lemma[:best_lemma], lower[best_form + best_length:],
                  lemma[best_lemma + best_length:])


class SuffixRules:
    """For each part of speech, the best script of each suffix that decides something."""

    def __init__(self) -> None:
        self.counts: dict[tuple[int, str], Counter] = defaultdict(Counter)
        self.rules: dict[tuple[int, str], Script] = {}
        self.lemmas: set[str] = set()  # every lemma of the training text, in lower case

    def add(self, tag: int, lower: str, script: Script, lemma: str) -> None:
        for k in range(0, min(len(lower), LONGEST_SUFFIX) + 1):
            self.counts[(tag, lower[len(lower) - k:])][script] += 1
        self.lemmas.add(lemma)

    def finish(self) -> None:
        """Keeps a suffix only where its best script differs from that of the suffix one
        shorter: a look-up of the longest kept suffix then decides the same."""
        best = {key: max(counts.items(), key=lambda item: (item[1], _order(item[0])))[0]
                for key, counts in self.counts.items()}
        for (tag, suffix), script in best.items():
            if not suffix or best.get((tag, suffix[1:])) != script:
                self.rules[(tag, suffix)] = script

    def predict(self, tag: int, lower: str) -> Script:
        """The script of the longest suffix with a rule that fits the form; but a shorter
        suffix's script that makes a lemma the training text had wins over one that makes
        an unknown word ("ribelli" -> "ribelle" rather than "ribello"), and a script that
        expands an abbreviation stands only where it makes such a lemma."""
        first = None
        for k in range(min(len(lower), LONGEST_SUFFIX), -1, -1):
            script = self.rules.get((tag, lower[len(lower) - k:]))
            if script is not None and script.fits(lower):
                if script.apply(lower) in self.lemmas:
                    return script
                if not script.expands():
                    first = first or script
        return first or IDENTITY


def _order(script: Script) -> tuple:
    """Ties between scripts go to the one that changes least, then by its texts."""
    return (-(len(script.front_cut) + len(script.back_cut) + len(script.front_add) + len(script.back_add)),
            script.back_add, script.front_add, -len(script.back_cut), -len(script.front_cut),
            script.back_cut, script.front_cut)

"""Builds an engine from Python and prints what it knows about itself."""

import json

import _kelvra_sdk as kelvra


def main() -> None:
    engine = kelvra.engine({"language": "auto"})
    info = json.loads(engine.info())
    print(f"kelvra engine {engine.property('version')}")
    print(f"  default language: {engine.property('language')}")
    print(f"  languages:        {', '.join(engine.languages().split(','))}")
    print(f"  domain path:      {engine.property('domain_path') or '(none)'}")
    print(f"  loaded domains:   {', '.join(info['domains']) or '(none)'}")


if __name__ == "__main__":
    main()

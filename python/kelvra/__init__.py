"""Python access to the kelvra natural-language analysis engine."""

import os as _os

#: The folder of the engine library and its bundled domains.
library_folder = _os.path.dirname(_os.path.abspath(__file__))

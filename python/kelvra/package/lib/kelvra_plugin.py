"""The classes through which Python rule actions read and change a document's annotations.

They come from the engine's plug-in module, `_kelvra_plugin`: a rule action builds
`match_info()`, takes its `capture()` as an `annotation_range`, and works on the tokens,
attributes and concepts through it. `_kelvra_sdk` hands the concepts it finds to
`annotation_range` too.
"""

from _kelvra_plugin import Attributes, annotation_range, attributes_vp, match_info, python_token

__all__ = ["Attributes", "annotation_range", "attributes_vp", "match_info", "python_token"]

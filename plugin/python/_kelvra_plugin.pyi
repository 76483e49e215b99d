# Generated from the module by tools/generate_stubs.py: do not edit.
from __future__ import annotations
import collections.abc
import types
import typing
__all__: list[str] = ['Attributes', 'annotation_range', 'attributes_vp', 'match_info', 'python_token']
class python_token:
    def __repr__(self) -> str:
        """
        Returns literal
        """
    def __str__(self) -> str:
        """
        Returns literal
        """
    def has_property(self, arg0: str) -> bool:
        ...
    def head(self) -> str:
        ...
    def pos(self, idx: int = 0) -> str:
        ...
    def stem(self, idx: int = 0) -> str:
        ...
    @property
    def lemma(self) -> str:
        ...
    @property
    def literal(self) -> str:
        ...
    @property
    def text(self) -> str:
        ...
class annotation_range:
    """
    A annotation range marks the begin and end of a annotation collection.
    """
    def __bool__(self) -> bool:
        ...
    def __getattr__(self, arg0: str) -> typing.Any:
        ...
    @typing.overload
    def __getitem__(self, arg0: str) -> list[annotation_range]:
        ...
    @typing.overload
    def __getitem__(self, arg0: tuple) -> list[annotation_range]:
        ...
    def __init__(self, arg0: types.CapsuleType | None) -> None:
        ...
    def __repr__(self) -> str:
        """
        :returns: the literal string of this range, you can specify the stem delimiter.
        """
    def __str__(self) -> str:
        """
        :returns: the literal string of this range, you can specify the stem delimiter.
        """
    def add_attribute(self, key: str, value: str) -> bool:
        """
        Add a attribute to this range
        """
    def add_concept(self, uri: str) -> annotation_range:
        """
        Add a concept ( semantic annotation ) over this range.
        
            ::
        
              capture = match.capture()
              capture.add_concept('other_uri')
        """
    def attribute(self, name: str) -> str:
        """
        :param name: name of the attribute.
        :type name: str
        :returns: the value of the given attribute.
        :type: str
        """
    def attributes(self) -> Attributes:
        """
        Returns the Attribute Object of this range.
        """
    def canonical(self, separator: str = ' ') -> str:
        """
        :param separator: separator between the tokens, default space.
        :type separator: str:returns: a canonical string of this range, you can specify the canonical delimiter 
        """
    def find(self, uri: str) -> list[annotation_range]:
        """
        :param uri: uri of a concept to find.
        :type uri: str
        :returns: a list of annotation_range object
        :type: list(annotation_range)
        """
    def find_one(self, uri: str) -> typing.Any:
        """
        :param uri: uri of a concept to find.
        :type uri: str
        :returns: a annotation_range object
        :type: annotation_range
        """
    def has(self, name: str) -> bool:
        """
        :param name: name of the attribute.
        :type name: str
        :returns: true if this range has the given attribute.
        :type: bool
        """
    def literal(self, separator: str = ' ') -> str:
        """
        :param separator: separator between the tokens, default space.
        :type separator: str:returns: a literal string of this range, you can specify the literal delimiter 
        """
    def remove(self) -> None:
        """
        remove the annotation over this range.
        """
    def stem(self, separator: str = ' ') -> str:
        """
        :param separator: separator between the tokens, default space.
        :type separator: str:returns: a string with the stems of this range, you can specify the literal delimiter 
        """
    @property
    def begin_offset(self) -> int:
        """
        :returns: a int with the begin offset of this range.
        :type begin_offset: int
        """
    @property
    def end_offset(self) -> int:
        """
        :returns: a int with the end offset of this range.
        :type end_offset: int
        """
    @property
    def lemma(self) -> str:
        """
        :returns: a string with the stems of this range, you can specify 
        """
    @property
    def text(self) -> str:
        """
        Returns the literal string of this range, you can specify the literal delimiter.
        """
    @property
    def tokens(self) -> list[python_token]:
        """
        Returns a list with the tokens of this range.
        """
    @property
    def uri(self) -> str:
        """
        :returns: the uri of this annotation
        :type: str
        """
class match_info:
    """
    Is all the data related to the match of the triggered function.
    This object contains the capture, rule and the sentence where the match was located.
    
    EXAMPLE
     match = kelvra_plugin.match_info()
     capture_group = match.capture()
    """
    def __init__(self) -> None:
        ...
    def capture(self) -> annotation_range:
        """
        :returns: the annotation range that we have captured. 
        
            ::
        
              rule: { "silly" { "person" } = ::python::module_name::silly_person } = rule_context;
        
            The range is 'person': the silly_person capture.
        :type: annotation_range
        """
    def property(self, key: str) -> str:
        """
        :returns: a property of the range (ex: language)
        """
    def range(self, begin_range: annotation_range, end_range: annotation_range) -> annotation_range:
        """
        :param begin_range: begin position of the range.
        :type begin_range: annotation_range
        :param end_range: end position of the range.
        :type end_range: annotation_range
        :returns: a annotation range for the given begin and end annotation.
        :type: annotation_range
        """
    def rule(self) -> annotation_range:
        """
        :returns: the annotation range that the rule has matched. 
        
            ::
        
              rule: { "silly" { "person" } = ::python::module_name::silly_person } = rule_context;
        
            The range is 'silly person': the rule_context concept.
        :type: annotation_range
        """
    def sentence(self) -> annotation_range:
        """
        The sentence object (range) where the match has occurred.
        """
    def uri(self) -> str:
        """
        :returns: the uro of the rule
        """
class Attributes:
    def __bool__(self) -> bool:
        ...
    def __iter__(self) -> collections.abc.Iterator[attributes_vp]:
        ...
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def __str__(self) -> str:
        ...
    def has(self, arg0: str) -> bool:
        ...
class attributes_vp:
    def __repr__(self) -> str:
        ...
    def __str__(self) -> str:
        ...
    def name(self) -> str:
        ...
    def value(self) -> str:
        ...

"""Documents in the compact form: one at a time (to_bytes, pickling) and many in a file
(write_documents, read_documents), read back equal, refused clearly when damaged."""

import pickle
import struct
import zlib

import pytest

import kelvra
from kelvra import document_files

TEXTS = [
    "Dr. Jane Smith flew from Paris to New York. Zoë paid $1,250.00 on 12 March 2024.",
    "Crème brûlée in Zürich 😀 costs 12 €. 漢字 too.",
    "",
    "The committee reviewed the hospitals' annual reports, which were published in March, "
    "and found that the administrators had followed the guidelines closely.",
]


@pytest.fixture(scope="module")
def documents():
    with kelvra.load("english,english_entities") as pipeline:
        yield [pipeline(text) for text in TEXTS]


def test_a_document_read_back_is_equal_to_the_first(documents):
    for document in documents:
        for again in (kelvra.Document.from_bytes(document.to_bytes()), pickle.loads(pickle.dumps(document))):
            assert again == document and again.to_json() == document.to_json()
            assert again.language_source == document.language_source == "named"
            assert again.results is None
            assert [c.attributes for c in again.concepts] == [c.attributes for c in document.concepts]


def test_the_compact_form_is_a_few_times_the_text(documents):
    prose = documents[3]
    size = len(prose.to_bytes())
    assert size <= 3 * len(prose.text.encode()) and size * 4 < len(prose.to_json())
    assert len(pickle.dumps(prose)) < size + 100


def test_a_file_of_documents_reads_back_in_order(tmp_path, documents):
    path = tmp_path / "saved.kvd"
    assert kelvra.write_documents(path, iter(documents)) == len(documents)
    assert list(kelvra.read_documents(path)) == documents
    assert kelvra.write_documents(str(path), []) == 0 and list(kelvra.read_documents(str(path))) == []


def test_a_document_without_its_language_source_keeps_none(documents):
    from_json = kelvra.Document.from_json(TEXTS[0], documents[0].to_json())
    assert kelvra.Document.from_bytes(from_json.to_bytes()).language_source is None


def saved(tmp_path, documents):
    path = tmp_path / "saved.kvd"
    kelvra.write_documents(path, documents)
    return path, path.read_bytes()


def record_offsets(data):
    """Where each document's record begins, and where the file ends."""
    offsets, at = [], 12
    while at < len(data):
        offsets.append(at)
        at += 8 + struct.unpack_from("<I", data, at)[0]
    return offsets + [at]


def test_a_damaged_file_gives_what_comes_before_the_damage(tmp_path, documents):
    path, data = saved(tmp_path, documents)
    offsets = record_offsets(data)
    second, third = offsets[1], offsets[2]
    cases = {
        "truncated inside the second block": (data[:second + 20], 1, f"truncated at byte {second + 20}"),
        "truncated inside the second record's head": (data[:second + 3], 1, f"truncated at byte {second + 3}"),
        "a byte of the third block changed": (
            data[:third + 30] + bytes([data[third + 30] ^ 0x40]) + data[third + 31:], 2,
            f"document 3 at byte {third} is damaged"),
    }
    for name, (damaged, good, message) in cases.items():
        path.write_bytes(damaged)
        read = []
        with pytest.raises(kelvra.DocumentFileError, match=message) as error:
            for document in kelvra.read_documents(path):
                read.append(document)
        assert read == documents[:good], name
        assert str(path) in str(error.value) and error.value.path == str(path)


def test_a_block_that_passes_its_checksum_but_not_its_checks_is_named(tmp_path, documents):
    path, data = saved(tmp_path, documents[:1])
    block = bytearray(data[20:])
    block[0] = 9  # the block's own format version
    path.write_bytes(data[:12] + struct.pack("<II", len(block), zlib.crc32(block)) + block)
    with pytest.raises(kelvra.DocumentFileError, match=r"document 1 at byte 20 cannot be read: .*version 9") as error:
        list(kelvra.read_documents(path))
    assert error.value.offset == 20


@pytest.mark.parametrize("content, message", [
    (b"", "not a file of kelvra documents"),
    (b"Dear Dr. Smith,\n", "not a file of kelvra documents"),
    (document_files.SIGNATURE[:5], "truncated at byte 5, inside its header"),
    (document_files.SIGNATURE + struct.pack("<I", 2), "format version 2; this version of kelvra reads version 1"),
])
def test_what_is_not_a_file_of_this_version_is_refused(tmp_path, content, message):
    path = tmp_path / "other.kvd"
    path.write_bytes(content)
    with pytest.raises(kelvra.DocumentFileError, match=message):
        next(kelvra.read_documents(path))


@pytest.mark.parametrize("data", [b"", b"\x01", b"\x02" + b"\x00" * 20, bytes(range(256))])
def test_bytes_that_are_not_a_document_are_refused(data):
    with pytest.raises(ValueError):
        kelvra.Document.from_bytes(data)

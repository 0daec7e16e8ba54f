"""Failures: each error class with the library's status, name and message."""
import pytest

import velmorix
from conftest import issue_keys, positions


def damaged_armour(message: bytes) -> bytes:
    """The message with one armour character changed, in the middle of its text."""
    lines = message.split(b"\r\n") if b"\r\n" in message else message.split(b"\n")
    middle = next(i for i, line in enumerate(lines) if line.startswith(b"#BINASCII1#")) + 7
    line = bytearray(lines[middle])
    line[10] = ord("A") if line[10] != ord("A") else ord("B")
    lines[middle] = bytes(line)
    return (b"\r\n" if b"\r\n" in message else b"\n").join(lines)


def test_error_classes(velm, keys, tmp_path):
    message = velmorix.encrypt_text("x" * 300, user="Dupont", keys=keys)
    sealed = velmorix.encrypt_bytes(b"y" * 300, user="Dupont", keys=keys)
    elsewhere = issue_keys(velm, tmp_path / "other", "Master", "Petit", pad_size="1K")
    cases = [
        (lambda: velmorix.decrypt_text(damaged_armour(message), keys=keys),
         velmorix.DamagedMessageError, "VELM_ERR_CHECK"),
        (lambda: velmorix.decrypt_text(b"no message here", keys=keys),
         velmorix.DamagedMessageError, "VELM_ERR_FORMAT"),
        (lambda: velmorix.decrypt_bytes(sealed[:300], keys=keys),
         velmorix.DamagedMessageError, "VELM_ERR_FORMAT"),
        (lambda: velmorix.decrypt_bytes(sealed, keys=elsewhere),
         velmorix.KeyNotFoundError, "VELM_ERR_NO_KEY_FOR_BLOCK"),
        (lambda: velmorix.encrypt_bytes(b"z", user="Nobody", keys=keys),
         velmorix.KeyNotFoundError, "VELM_ERR_NOT_FOUND"),
    ]
    for call, cls, name in cases:
        with pytest.raises(cls) as caught:
            call()
        error = caught.value
        assert isinstance(error, velmorix.VelmorixError)
        assert error.name == name
        assert velmorix.STATUS_TABLE[error.status] == (error.name, error.message)
        assert error.message in str(error) and str(error.status) in str(error)


def test_out_of_memory_is_a_memory_error(keys, tmp_path):
    # The library refuses a bundle of more than 1,000 files as out of range.
    files = []
    for i in range(1001):
        path = tmp_path / f"f{i}"
        path.write_bytes(b"")
        files.append(path)
    before = positions(keys)
    with pytest.raises(MemoryError) as caught:
        velmorix.pack(files, tmp_path / "many.vez", user="Dupont", keys=keys)
    assert isinstance(caught.value, velmorix.OutOfMemoryError)
    assert caught.value.name == "VELM_ERR_MEMORY" and caught.value.status == -7
    assert str(tmp_path / "many.vez") in str(caught.value)
    assert positions(keys) == before and not (tmp_path / "many.vez").exists()
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".")] == []


@pytest.mark.parametrize("call, error", [
    (lambda k: velmorix.encrypt_text("a\0b", user="Dupont", keys=k), ValueError),
    (lambda k: velmorix.encrypt_text("a", user="Dupont", keys=k, to="x\0y"), ValueError),
    (lambda k: velmorix.encrypt_text("日本", user="Dupont", keys=k, local=True), UnicodeEncodeError),
    (lambda k: velmorix.encrypt_text("€ ok, 日 not", user="Dupont", keys=k), UnicodeEncodeError),
    (lambda k: velmorix.decrypt_text(b"#BINASCII1#\0", keys=k), ValueError),
    (lambda k: velmorix.encrypt_bytes(b"a", user="Du\0pont", keys=k), ValueError),
])
def test_refused_inputs_reach_no_key(keys, call, error):
    before = positions(keys)
    with pytest.raises(error):
        call(keys)
    assert positions(keys) == before


def test_undecodable_text_follows_errors(keys):
    # 0x81 has no character in Windows-1252.
    message = velmorix.encrypt_text(b"a\x81b", user="Dupont", keys=keys)
    with pytest.raises(UnicodeDecodeError):
        velmorix.decrypt_text(message, keys=keys, local=True)
    assert velmorix.decrypt_text(message, keys=keys, local=True, errors="replace") == "a\ufffdb"


def test_library_loading(tmp_path):
    with pytest.raises(OSError, match="cannot load the library"):
        velmorix.load_library(tmp_path / "libnothing.so")
    found = velmorix.load_library()
    lib = velmorix.load_library(found.path)
    assert lib.path == found.path

"""Read-only view of a key folder: its key files and their headers."""
import os
import stat
import struct
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, List, Optional, Union

from ._api import PathArg, default_key_folder, user_key_name

# The 224-byte key header, big-endian: key type, year, extra length, 32 extra
# bytes, name length, 40 name bytes, pad length, pad position, use count, and
# 124 reserved bytes.
_HEADER = struct.Struct(">iii32si40siii124s")
MASTER_KEY = "Master"


@dataclass(frozen=True)
class KeyInfo:
    """One key file as its header describes it."""

    path: Path
    #: the key's name, as its header holds it (``Master`` for the master key)
    name: str
    year: int
    #: pad bytes after the header
    pad_size: int
    #: the next pad byte an encryption takes
    position: int
    #: pad bytes left before the position wraps to the start of the pad
    left: int
    uses: int
    #: the key file is marked read-only: a colleague's key, which the library
    #: uses to decrypt and never to encrypt
    decrypt_only: bool = False
    #: the fingerprint of the key's identity ("4F2A 9C11 ... 03FF"), read out
    #: to compare two copies of a key; None for a key issued without one
    fingerprint: Optional[str] = None

    @property
    def is_master(self) -> bool:
        return self.name == MASTER_KEY


def _bytes_before_wrap(pad_size: int, position: int) -> int:
    if pad_size <= 0 or position < 0 or position > pad_size:
        return 0
    return pad_size - (0 if position == pad_size else position)


# The identity record at the start of the reserved bytes: a marker, its
# version and three zero bytes, then the 16 bytes of the key identifier.
_IDENTITY = b"VKID\x01\x00\x00\x00"


def fingerprint_of(reserved: bytes) -> Optional[str]:
    """The fingerprint of the identity record in a header's reserved bytes."""
    if reserved[:len(_IDENTITY)] != _IDENTITY:
        return None
    key_id = reserved[len(_IDENTITY):len(_IDENTITY) + 16]
    return " ".join(key_id[i:i + 2].hex().upper() for i in range(0, 16, 2))


def read_key_header(path: PathArg) -> Optional[KeyInfo]:
    """The header of a key file, or None when the file is no key file of type 1."""
    with open(path, "rb") as f:
        disk = f.read(_HEADER.size)
    if len(disk) < _HEADER.size:
        return None
    key_type, year, _, _, name_length, name, pad_size, position, uses, reserved = \
        _HEADER.unpack(disk)
    if key_type != 1:
        return None
    name = name[: max(0, min(name_length, len(name)))].split(b"\0")[0]
    return KeyInfo(Path(path), os.fsdecode(name), year, pad_size, position,
                   _bytes_before_wrap(pad_size, position), uses, _marked_read_only(path),
                   fingerprint_of(reserved))


def _marked_read_only(path: PathArg) -> bool:
    # The mark the library judges: no owner-write bit (whatever the caller's
    # privileges), or the read-only attribute on Windows.
    return not os.stat(path).st_mode & stat.S_IWUSR


class KeyFolder(os.PathLike):
    """A key folder (it holds the key files in its sub-folder ``Clefs``).

    Passed as ``keys=`` to every function of the package. Listing reads the
    key headers only; nothing here writes a key file.
    """

    def __init__(self, path: Optional[PathArg] = None) -> None:
        self.path = Path(path if path is not None else default_key_folder())

    def __fspath__(self) -> str:
        return os.fspath(self.path)

    def __repr__(self) -> str:
        return f"KeyFolder({os.fspath(self.path)!r})"

    def keys(self) -> List[KeyInfo]:
        """The key files of the folder, sorted by file name."""
        clefs = self.path / "Clefs"
        found = []
        for entry in sorted(clefs.iterdir()):
            if entry.name.startswith(".") or not entry.is_file():
                continue
            info = read_key_header(entry)
            if info is not None:
                found.append(info)
        return found

    def __iter__(self) -> Iterator[KeyInfo]:
        return iter(self.keys())

    def user_key_name(self) -> Optional[str]:
        """The folder's user, as ``user_key_name`` finds it."""
        return user_key_name(self.path)


# What a decryption that succeeded says of its data: checked by its
# integrity tag, or made before integrity tags.
VERIFIED = "verified"
UNVERIFIED = "unverified (made before integrity tags)"
# The tag record in the reserved bytes of a block's master header.
_TAG_AT = 24
_TAG_RECORD = b"VTAG\x01\x00\x00\x00"


# The armour of a text message: its markers, and the alphabet whose
# positions its characters stand for (4 characters for 3 bytes, the lowest
# 6 bits first, after 8 characters of the data length).
_ARMOUR_START = b"#BINASCII1#"
_ARMOUR_END = b"#ENDBINASCII1#"
_ARMOUR_ALPHABET = b"0123456789ABCDEFGHIJKLMNPQRSTUVXYZabcdefhijklmpqrstuvwxyz$*+-()!"
_ARMOUR_POSITION = {c: i for i, c in enumerate(_ARMOUR_ALPHABET)}
_ARMOUR_LENGTH_CHARS = 8


def armoured_front(message: bytes, length: int) -> bytes:
    """The first ``length`` bytes that a text message's armour carries, read
    as the library reads them: the alphabet characters between the first
    start marker and the first end marker, every other byte skipped."""
    start = message.find(_ARMOUR_START)
    end = message.find(_ARMOUR_END)
    if start < 0 or end < start + len(_ARMOUR_START):
        raise ValueError("no armour")
    wanted = _ARMOUR_LENGTH_CHARS + 4 * -(-length // 3)
    chars = []
    for c in message[start + len(_ARMOUR_START):end]:
        if c in _ARMOUR_POSITION:
            chars.append(_ARMOUR_POSITION[c])
            if len(chars) == wanted:
                break
    front = bytearray()
    for at in range(_ARMOUR_LENGTH_CHARS, len(chars) - 3, 4):
        value = chars[at] | chars[at + 1] << 6 | chars[at + 2] << 12 | chars[at + 3] << 18
        front += value.to_bytes(3, "big")
    if len(front) < length:
        raise ValueError("the armour holds fewer bytes")
    return bytes(front[:length])


def text_integrity_of(message: bytes, keys: PathArg) -> str:
    """``integrity_of`` for a text message that the library decrypted: of the
    user layer its armour carries."""
    return integrity_of(armoured_front(message, 2 * _HEADER.size), keys)


def integrity_of(data: bytes, keys: PathArg) -> str:
    """``VERIFIED`` or ``UNVERIFIED`` for encrypted bytes (a file's or a
    bundle's) that the library decrypted: whether their master header,
    read under the user key's pad from the position the user header names,
    carries a tag record. Key files are only read."""
    size = _HEADER.size
    if len(data) < 2 * size:
        raise ValueError("too short for two key headers")
    _, year, _, _, name_length, name, _, position, _, _ = _HEADER.unpack(data[:size])
    name = name[: max(0, min(name_length, len(name)))].split(b"\0")[0]
    path = Path(os.fspath(keys)) / "Clefs" / f"{os.fsdecode(name)}.{year - 1900}"
    key = read_key_header(path)
    if key is None or key.pad_size <= 0 or not 0 <= position <= key.pad_size:
        raise ValueError(f"{path}: no key file for the block")
    pad = bytearray()
    with open(path, "rb") as f:
        at = 0 if position == key.pad_size else position
        while len(pad) < size:
            f.seek(size + at)
            pad += f.read(min(size - len(pad), key.pad_size - at))
            at = 0
    master = bytes(a ^ b for a, b in zip(data[size:2 * size], pad))
    reserved = master[100:]
    return VERIFIED if reserved[_TAG_AT:_TAG_AT + len(_TAG_RECORD)] == _TAG_RECORD else UNVERIFIED

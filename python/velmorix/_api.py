"""The package's functions over the library's memory, bundle and key calls."""
import ctypes
import os
import shutil
import sys
import tempfile
import time
from ctypes import c_int32, c_void_p
from pathlib import Path
from typing import Iterable, List, Literal, Optional, Tuple, Union, overload

from ._native import library
from .errors import STATUS_CODES, check

BytesLike = Union[bytes, bytearray, memoryview]
PathArg = Union[str, "os.PathLike[str]"]
Recipients = Union[str, Iterable[str]]

_WINDOWS = sys.platform == "win32"
# The library's own text: Windows-1252 with CR LF line ends.
LIBRARY_ENCODING = "cp1252"
_INT32_MAX = 2**31 - 1
# The library writes a key name of up to 259 bytes and its NUL.
_NAME_BUFFER = 1024
_COMMENT_LIMIT = 9999


def _name_bytes(value: Union[str, bytes, "os.PathLike[str]"]) -> bytes:
    """A file name or key name as the library's 8-bit text (the ANSI code page on Windows)."""
    if isinstance(value, bytes):
        data = value
    elif _WINDOWS:
        data = os.fspath(value).encode("mbcs")
    else:
        data = os.fsencode(value)
    if b"\0" in data:
        raise ValueError(f"a name holds a NUL byte: {value!r}")
    return data


def _folder_bytes(keys: PathArg) -> bytes:
    """A key folder path, with the separator the library expects at its end."""
    data = _name_bytes(keys)
    if data and not data.endswith(os.sep.encode()) and not (_WINDOWS and data.endswith(b"/")):
        data += os.sep.encode()
    return data


def _text_bytes(value: BytesLike, what: str) -> bytes:
    data = bytes(value)
    if b"\0" in data:
        raise ValueError(f"the {what} holds a NUL byte, where the library's text ends")
    return data


# Characters Windows-1252 holds that the library's text form gives back as
# another (what the receiver reads), with the nearest ASCII that comes back,
# as the shell velm refuses and transliterates them (velm_localtext.cpp).
_NOT_READ_BACK = {
    "\u02c6": ("\u00e0", "^"), "\u2030": ("\u00e2", "o/oo"), "\u017d": ("\u00e9", "Z"),
    "\u2018": ("\u00eb", "'"), "\u2019": ("'", "'"), "\u201d": ("\u00ee", '"'),
    "\u2022": ("\u00ef", "*"), "\u2122": ("\u00f4", "TM"), "\u0178": ("\u00fb", "Y"),
    "\u00a1": ("\u00b0", "!"), "\u00ce": ("\u0152", "I"), "\u00cf": ("\u0153", "I"),
}


def to_library_text(text: Union[str, bytes], translit: bool = False) -> bytes:
    """Local text (UTF-8 bytes or str, LF line ends) as the library's text:
    Windows-1252 with CR LF. A character Windows-1252 cannot hold, or one the
    library's text form would not give back as it went (’ would be read as
    an apostrophe, ” as î), raises UnicodeEncodeError; with ``translit`` the
    latter becomes the nearest character that comes back (” becomes ")."""
    if isinstance(text, (bytes, bytearray, memoryview)):
        text = bytes(text).decode("utf-8")
    for at, char in enumerate(text):
        if char in _NOT_READ_BACK and not translit:
            raise UnicodeEncodeError(
                LIBRARY_ENCODING, text, at, at + 1,
                f"would be read as {_NOT_READ_BACK[char][0]!r} (pass translit=True for the "
                "nearest one)")
    if translit:
        text = "".join(_NOT_READ_BACK[c][1] if c in _NOT_READ_BACK else c for c in text)
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode(LIBRARY_ENCODING)


def from_library_text(data: bytes, errors: str = "strict") -> str:
    """The library's text (Windows-1252, CR LF) as local text with LF line ends."""
    return data.decode(LIBRARY_ENCODING, errors).replace("\r\n", "\n")


def _recipients(value: Recipients) -> bytes:
    text = value if isinstance(value, str) else ", ".join(value)
    return _text_bytes(text.encode(LIBRARY_ENCODING), "recipient list")


def _length(data: bytes) -> int:
    if len(data) > _INT32_MAX:
        raise OverflowError(f"{len(data)} bytes are more than the library takes in one call")
    return len(data)


def _check_encryption(status: int, keys: PathArg, user: str,
                      filename: Optional[str] = None) -> None:
    """Raises the exception of an encryption's status; a missing key file
    (KeyNotFoundError) is named, the master key's before the user's."""
    if status == STATUS_CODES["VELM_ERR_NOT_FOUND"]:
        clefs = Path(os.fsdecode(_folder_bytes(keys))) / "Clefs"
        tag = time.localtime().tm_year - 1900
        for name in ("Master", user):
            wanted = f"{name}.{tag}"
            # The library takes a key file whose name differs only in case.
            present = clefs.is_dir() and any(e.name.lower() == wanted.lower()
                                             for e in clefs.iterdir())
            if not present:
                check(status, os.fspath(clefs / wanted))
    check(status, filename)


def _take_block(block: c_void_p, length: Optional[int] = None) -> bytes:
    """A copy of a block the library handed out (up to its NUL without a length)."""
    if not block.value:
        return b""
    return ctypes.string_at(block.value) if length is None else ctypes.string_at(block.value, length)


def encrypt_text(text: Union[str, BytesLike], *, user: str, keys: PathArg,
                 to: Recipients = (), cc: Recipients = (), bcc: Recipients = (),
                 local: bool = False, translit: bool = False) -> bytes:
    """Encrypts a text message for sending and returns the encrypted message:
    two key comment lines and the armoured text, printable ASCII.

    ``text`` is the library's text (Windows-1252 with CR LF) as bytes, or a
    str encoded so; with ``local=True`` it is local text (str, or UTF-8
    bytes, with LF line ends), converted first (``translit`` as for
    to_library_text). ``to``, ``cc`` and ``bcc``
    are a list text or its addresses; they travel inside the encryption.
    Advances the master key and ``user``'s key of the current year in
    ``keys``.
    """
    body = to_library_text(text, translit) if local else (
        text.encode(LIBRARY_ENCODING) if isinstance(text, str) else bytes(text))
    body = _text_bytes(body, "text")
    lib = library()
    out = c_void_p()
    try:
        status = lib.call("crypterMem2", body, ctypes.byref(out), _name_bytes(user),
                          _folder_bytes(keys), _recipients(to), _recipients(cc), _recipients(bcc))
        message = _take_block(out) if status == 0 else b""
    finally:
        lib.dispose(out)
    _check_encryption(status, keys, user)
    return message


@overload
def decrypt_text(message: Union[str, BytesLike], *, keys: PathArg,
                 local: Literal[False] = ..., errors: str = ...) -> bytes: ...
@overload
def decrypt_text(message: Union[str, BytesLike], *, keys: PathArg,
                 local: Literal[True], errors: str = ...) -> str: ...


def decrypt_text(message: Union[str, BytesLike], *, keys: PathArg, local: bool = False,
                 errors: str = "strict") -> Union[bytes, str]:
    """Decrypts a received text message and returns its text, without the
    recipient lists.

    The text is the library's (Windows-1252 with CR LF) as bytes; with
    ``local=True`` it is a str with LF line ends (``errors`` as for
    ``bytes.decode``). Key files in ``keys`` are only read.
    """
    data = message.encode(LIBRARY_ENCODING) if isinstance(message, str) else message
    data = _text_bytes(data, "message")
    lib = library()
    out = c_void_p()
    try:
        status = lib.call("decrypterMem2", data, ctypes.byref(out), _folder_bytes(keys))
        text = _take_block(out) if status == 0 else b""
    finally:
        lib.dispose(out)
    check(status)
    return from_library_text(text, errors) if local else text


@overload
def decrypt_text_checked(message: Union[str, BytesLike], *, keys: PathArg,
                         local: Literal[False] = ..., errors: str = ...) -> Tuple[bytes, str]: ...
@overload
def decrypt_text_checked(message: Union[str, BytesLike], *, keys: PathArg,
                         local: Literal[True], errors: str = ...) -> Tuple[str, str]: ...


def decrypt_text_checked(message: Union[str, BytesLike], *, keys: PathArg, local: bool = False,
                         errors: str = "strict") -> Tuple[Union[bytes, str], str]:
    """``decrypt_text``, and what the library's check found of the message's
    integrity, as ``decrypt_bytes_checked`` tells it. Damaged messages
    raise DamagedMessageError."""
    from .keys import text_integrity_of  # keys imports this module
    text = decrypt_text(message, keys=keys, local=local, errors=errors)  # type: ignore[call-overload]
    data = message.encode(LIBRARY_ENCODING) if isinstance(message, str) else bytes(message)
    return text, text_integrity_of(data, keys)


def encrypt_bytes(data: BytesLike, *, user: str, keys: PathArg) -> bytes:
    """Encrypts bytes with the master key and ``user``'s key of the current
    year: the result is 448 bytes longer. Advances both key files."""
    source = bytes(data)
    lib = library()
    out = c_void_p()
    out_length = c_int32(0)
    try:
        status = lib.call("crypterbinaireMem2", source, _length(source), ctypes.byref(out),
                          ctypes.byref(out_length), _name_bytes(user), _folder_bytes(keys), 0)
        sealed = _take_block(out, out_length.value) if status == 0 else b""
    finally:
        lib.dispose(out)
    _check_encryption(status, keys, user)
    return sealed


def decrypt_bytes(data: BytesLike, *, keys: PathArg) -> bytes:
    """Decrypts bytes made by ``encrypt_bytes``. ``data`` is left as it is
    (the library works on a copy). Key files are only read."""
    source = bytes(data)
    # The library converts the header at the front of its input in place.
    work = ctypes.create_string_buffer(source, max(len(source), 1))
    lib = library()
    out = c_void_p()
    out_length = c_int32(0)
    try:
        status = lib.call("decrypterbinaireMem2", work, _length(source), ctypes.byref(out),
                          ctypes.byref(out_length), _folder_bytes(keys), 0)
        opened = _take_block(out, out_length.value) if status == 0 else b""
    finally:
        lib.dispose(out)
    check(status)
    return opened


def decrypt_bytes_checked(data: BytesLike, *, keys: PathArg) -> Tuple[bytes, str]:
    """``decrypt_bytes``, and what the library's check found of the data's
    integrity: ``"verified"`` (its tag matched) or ``"unverified (made
    before integrity tags)"``. Damaged data raises DamagedMessageError."""
    from .keys import integrity_of  # keys imports this module
    opened = decrypt_bytes(data, keys=keys)
    return opened, integrity_of(bytes(data), keys)


def _write_new(target: Path, data: bytes, overwrite: bool) -> None:
    """Writes ``target`` through a temporary file beside it, renamed into place
    when complete; an existing target is replaced only with ``overwrite``."""
    _refuse_existing(target, overwrite)
    handle, temporary = tempfile.mkstemp(dir=target.parent or ".", prefix=".velmorix-")
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise


def _refuse_existing(target: Path, overwrite: bool) -> None:
    if target.exists() and not overwrite:
        raise FileExistsError(f"{target}: exists (pass overwrite=True to replace it)")


def encrypt_file(source: PathArg, target: Optional[PathArg] = None, *, user: str, keys: PathArg,
                 overwrite: bool = False) -> Path:
    """Encrypts a file as bytes into ``target`` (default: source + ".veb"),
    as ``encrypt_bytes`` does, and returns the target's path. The target
    appears only when complete; no key advances when it exists already and
    ``overwrite`` is false."""
    source_path = Path(source)
    target_path = Path(target) if target is not None else source_path.with_name(source_path.name + ".veb")
    _refuse_existing(target_path, overwrite)
    _write_new(target_path, encrypt_bytes(source_path.read_bytes(), user=user, keys=keys), overwrite)
    return target_path


def decrypt_file(source: PathArg, target: Optional[PathArg] = None, *, keys: PathArg,
                 overwrite: bool = False) -> Path:
    """Decrypts a file made by ``encrypt_file`` into ``target`` (default: the
    source without its ".veb", or source + ".out") and returns its path."""
    source_path = Path(source)
    if target is not None:
        target_path = Path(target)
    elif source_path.suffix == ".veb" and source_path.stem:
        target_path = source_path.with_suffix("")
    else:
        target_path = source_path.with_name(source_path.name + ".out")
    _refuse_existing(target_path, overwrite)
    _write_new(target_path, decrypt_bytes(source_path.read_bytes(), keys=keys), overwrite)
    return target_path


def pack(files: Iterable[PathArg], out: PathArg, *, user: str, keys: PathArg, comment: str = "",
         overwrite: bool = False) -> Path:
    """Packs files into one bundle under their names (without folders),
    encrypts it with the master key and ``user``'s key and writes it to
    ``out`` (a .vez file), which appears only when complete.

    Every file must exist and be a file that its owner may update (the
    library opens attachments for update); names must differ.
    """
    paths = [Path(f) for f in files]
    if not paths:
        raise ValueError("a bundle holds at least one file")
    if len(comment) > _COMMENT_LIMIT:
        raise ValueError(f"a bundle's comment holds at most {_COMMENT_LIMIT} characters")
    names = set()
    listed = []
    for path in paths:
        if not path.is_file():
            raise FileNotFoundError(f"{path}: no such file")
        if not os.access(path, os.R_OK | os.W_OK):
            raise PermissionError(f"{path}: the library opens attachments for update")
        if path.name.lower() in names:
            raise ValueError(f"{path}: another file of the bundle has the name {path.name}")
        names.add(path.name.lower())
        # The library takes an entry's name after the last backslash of its path.
        name = _name_bytes(path.resolve())
        if b"|" in name:
            raise ValueError(f"{path}: a file name with '|' cannot be packed")
        listed.append(name if _WINDOWS else name.replace(b"/", b"\\"))
    out_path = Path(out)
    _refuse_existing(out_path, overwrite)
    handle, temporary = tempfile.mkstemp(dir=out_path.parent or ".", prefix=".velmorix-")
    os.close(handle)
    try:
        status = library().call("VELCrypterPieceJointe2", b"|".join(listed), _name_bytes(temporary),
                                _name_bytes(user), _folder_bytes(keys),
                                _text_bytes(comment.encode(LIBRARY_ENCODING), "comment"), 1, 0)
        _check_encryption(status, keys, user, os.fspath(out_path))
        os.replace(temporary, out_path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    return out_path


def unpack(bundle: PathArg, dest: PathArg = ".", *, keys: PathArg,
           overwrite: bool = False) -> List[Path]:
    """Decrypts a bundle and writes its files into the folder ``dest`` (made
    when missing); returns their paths, sorted. The files appear only when
    the whole bundle was decrypted and extracted; existing files are
    replaced only with ``overwrite``. Key files are only read."""
    bundle_path = Path(bundle)
    if not bundle_path.is_file():
        raise FileNotFoundError(f"{bundle_path}: no such file")
    dest_path = Path(dest)
    # The outermost folder this call makes, removed again when the call fails.
    made = None
    if not dest_path.exists():
        made = dest_path.absolute()
        while not made.parent.exists():
            made = made.parent
    dest_path.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(dir=dest_path, prefix=".velmorix-"))
    done = False
    try:
        source = bundle_path
        if not os.access(bundle_path, os.W_OK):
            # The library opens the bundle for update: it reads a copy instead.
            source = work / ".bundle"
            shutil.copyfile(bundle_path, source)
        files = work / "files"
        files.mkdir()
        status = library().call("VELDecrypterPJ", _name_bytes(source),
                                _folder_bytes(files), _folder_bytes(keys), 0)
        check(status, os.fspath(bundle_path))
        entries = sorted(files.iterdir())
        targets = [dest_path / e.name for e in entries]
        if not overwrite:
            for target in targets:
                _refuse_existing(target, overwrite)
        for entry, target in zip(entries, targets):
            os.chmod(entry, 0o600)  # decrypted data is the owner's alone, as the shell makes it
            os.replace(entry, target)
        done = True
        return targets
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if made is not None and not done:
            shutil.rmtree(made, ignore_errors=True)


def user_key_name(keys: PathArg) -> Optional[str]:
    """The user of ``keys``, upper-cased, as the library finds it for every
    caller: ``VELMORIX_USER``, else the key folder's designation file
    (``velm-user``), else the one user key of the current year that this
    process may write. None when none is found: a folder holding only
    colleagues' read-only keys, or several writable keys and no name, has
    no user."""
    buffer = ctypes.create_string_buffer(_NAME_BUFFER)
    result = library().call("GetUserKeyName", buffer, _folder_bytes(keys))
    if result < 0 or not buffer.value:
        return None
    return os.fsdecode(buffer.value) if not _WINDOWS else buffer.value.decode("mbcs")


def default_key_folder() -> str:
    """The key folder that velm takes by default: ``VELMORIX_KEYS``, else
    ``~/.velmorix/`` on POSIX systems and the library's default folder
    (``c:\\velmorix\\``) on Windows; with its final separator."""
    folder = os.environ.get("VELMORIX_KEYS")
    if not folder:
        if _WINDOWS:
            buffer = ctypes.create_string_buffer(_NAME_BUFFER)
            library().call("VELCheminParDefaut", buffer)
            folder = buffer.value.decode("mbcs")
        else:
            folder = os.path.join(os.path.expanduser("~"), ".velmorix")
    return os.fsdecode(_folder_bytes(folder))

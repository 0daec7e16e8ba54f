"""velmorix: one-time-pad encryption of mail, files and attachment bundles.

Pure Python over the velmorix shared library (``libvelmorix.so.1``, or
``velmorix.dll`` under a 32-bit Windows Python); see ``load_library`` for
where it is found. Every encryption takes fresh pad bytes from the master
key and the user's key of the current year in a key folder and advances
both on disk; decryption only reads key files.

    >>> import velmorix
    >>> sealed = velmorix.encrypt_text("Bonjour\\n", user="Dupont", keys="keys", local=True)
    >>> velmorix.decrypt_text(sealed, keys="keys", local=True)
    'Bonjour\\n'

Failures raise ``VelmorixError`` (``KeyNotFoundError``,
``DamagedMessageError``, ``OutOfMemoryError``, ``KeyRefusedError``,
``PadExhaustedError``) with the library's status.
"""
from ._api import (LIBRARY_ENCODING, decrypt_bytes, decrypt_bytes_checked, decrypt_file, decrypt_text,
                   decrypt_text_checked, default_key_folder,
                   encrypt_bytes, encrypt_file, encrypt_text, from_library_text, pack,
                   to_library_text, unpack, user_key_name)
from ._tables import VERSION as __version__
from ._native import load_library
from .errors import (STATUS_TABLE, DamagedMessageError, KeyNotFoundError, KeyRefusedError,
                     OutOfMemoryError, PadExhaustedError, VelmorixError)
from .keys import UNVERIFIED, VERIFIED, KeyFolder, KeyInfo, read_key_header

__all__ = [
    "DamagedMessageError", "KeyFolder", "KeyInfo", "KeyNotFoundError", "KeyRefusedError",
    "LIBRARY_ENCODING", "OutOfMemoryError", "PadExhaustedError", "STATUS_TABLE", "VelmorixError", "__version__", "decrypt_bytes", "decrypt_bytes_checked",
    "decrypt_file", "decrypt_text", "decrypt_text_checked", "default_key_folder", "encrypt_bytes", "encrypt_file",
    "encrypt_text", "from_library_text", "load_library", "pack", "read_key_header",
    "to_library_text", "unpack", "user_key_name", "UNVERIFIED", "VERIFIED",
]

"""The exceptions of the package: one per library status, from the header's list."""
from typing import Dict, Optional, Tuple, Type

from ._tables import STATUSES

#: (name, message) of every status code, as include/velmorix.h lists them.
STATUS_TABLE: Dict[int, Tuple[str, str]] = {code: (name, message) for code, name, message in STATUSES}
#: the code of every status name.
STATUS_CODES: Dict[str, int] = {name: code for code, name, _ in STATUSES}


class VelmorixError(Exception):
    """A library call failed.

    ``status`` is the library's status code, ``name`` its name in the header
    (``VELM_ERR_MEMORY``) and ``message`` its meaning; ``filename`` is the
    file the call was about, when there is one.
    """

    def __init__(self, status: int, filename: Optional[str] = None) -> None:
        self.status = status
        self.name, self.message = STATUS_TABLE.get(status, ("VELM_ERR_UNKNOWN", "unknown status"))
        self.filename = filename
        where = f"{filename}: " if filename else ""
        super().__init__(f"{where}{self.message} ({status}, {self.name})")


class KeyNotFoundError(VelmorixError, LookupError):
    """A key file that the call needs is missing from the key folder; an
    encryption names it in ``filename``."""


class KeyRefusedError(VelmorixError, PermissionError):
    """An encryption refused a key before any key advanced: the user name
    is a path or the master's, or a key file is read-only (decrypt only)."""


class PadExhaustedError(VelmorixError, ValueError):
    """A key's pad would wrap: encrypting would use pad bytes a second time.
    Nothing was encrypted, no key advanced."""


class DamagedMessageError(VelmorixError, ValueError):
    """The message, file or bundle is damaged or is not one the library made."""


class OutOfMemoryError(VelmorixError, MemoryError):
    """The library could not obtain memory, or a size was out of its range."""


_CLASSES: Dict[str, Type[VelmorixError]] = {
    "VELM_ERR_NO_KEY_FOR_BLOCK": KeyNotFoundError,
    "VELM_ERR_NOT_FOUND": KeyNotFoundError,
    "VELM_ERR_CHECK": DamagedMessageError,
    "VELM_ERR_FORMAT": DamagedMessageError,
    "VELM_ERR_KEY_TYPE": DamagedMessageError,
    "VELM_ERR_MEMORY": OutOfMemoryError,
    "VELM_ERR_USER_NAME": KeyRefusedError,
    "VELM_ERR_DECRYPT_ONLY": KeyRefusedError,
    "VELM_ERR_PAD_RANGE": PadExhaustedError,
}


def error_for(status: int, filename: Optional[str] = None) -> VelmorixError:
    """The exception of a failing status: its subclass where callers branch."""
    name = STATUS_TABLE.get(status, ("",))[0]
    return _CLASSES.get(name, VelmorixError)(status, filename)


def check(status: int, filename: Optional[str] = None) -> None:
    """Raises the exception of ``status`` unless it is 0."""
    if status != 0:
        raise error_for(status, filename)

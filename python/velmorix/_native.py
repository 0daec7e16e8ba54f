"""Finding and loading the shared library, and the prototypes of its functions.

Functions are looked up under their second export name (``VELMcrypterMem2``,
``VELDecrypterPJ``), which both the Linux library and the Windows DLL export.
"""
import ctypes
import ctypes.util
import os
import sys
import threading
from ctypes import POINTER, c_char_p, c_int32, c_void_p
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Union

from ._tables import EXPORTS, VERSION, library_file_name

_WINDOWS = sys.platform == "win32"

# name: (result, arguments). Every argument is 4 bytes in the 32-bit DLL, so
# the export list's byte count checks each prototype.
_PROTOTYPES: Dict[str, List[Any]] = {
    "crypterMem2": [c_char_p, POINTER(c_void_p), c_char_p, c_char_p, c_char_p, c_char_p, c_char_p],
    "decrypterMem2": [c_char_p, POINTER(c_void_p), c_char_p],
    "crypterbinaireMem2": [c_void_p, c_int32, POINTER(c_void_p), POINTER(c_int32), c_char_p,
                           c_char_p, c_int32],
    "decrypterbinaireMem2": [c_void_p, c_int32, POINTER(c_void_p), POINTER(c_int32), c_char_p,
                             c_int32],
    "VelmDisposePtr": [c_void_p],
    "VELCrypterPieceJointe2": [c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_int32, c_int32],
    "VELDecrypterPJ": [c_char_p, c_char_p, c_char_p, c_int32],
    "GetUserKeyName": [c_char_p, c_char_p],
    "VELCheminParDefaut": [c_char_p],
}

PathArg = Union[str, "os.PathLike[str]"]


class Library:
    """The loaded library: ``call(name, *args)`` runs one exported function."""

    def __init__(self, path: str) -> None:
        loader = ctypes.WinDLL if _WINDOWS else ctypes.CDLL  # stdcall on Windows
        try:
            self.handle = loader(path)
        except OSError as e:
            raise OSError(f"velmorix: cannot load the library {path}: {e}") from e
        self.path = path
        self.functions: Dict[str, Callable[..., int]] = {}
        for name, arguments in _PROTOTYPES.items():
            second, arg_bytes = EXPORTS[name]
            if 4 * len(arguments) != arg_bytes:
                raise RuntimeError(f"velmorix: prototype of {name} disagrees with the export list")
            function = getattr(self.handle, second)
            function.restype = c_int32
            function.argtypes = arguments
            self.functions[name] = function

    def call(self, name: str, *args: Any) -> int:
        return int(self.functions[name](*args))

    def dispose(self, block: c_void_p) -> None:
        """Releases a block the library handed out (null is allowed) and clears it."""
        if block.value:
            self.functions["VelmDisposePtr"](block)
            block.value = None


def _candidates(package: Path = Path(__file__).resolve().parent) -> List[str]:
    variable = os.environ.get("VELMORIX_LIBRARY")
    if variable:
        return [variable]
    name = library_file_name(_WINDOWS, VERSION)
    found = []
    # A wheel, or a package installed from the tree, carries the library beside
    # this file: that copy first, whatever else the system holds.
    if (package / name).is_file():
        found.append(str(package / name))
    found.append(name)
    if not _WINDOWS:
        named = ctypes.util.find_library("velmorix")
        if named:
            found.append(named)
    # A package imported from the project tree (python/velmorix) finds the build.
    if (package.parent / "setup.py").is_file():
        tree = package.parent.parent / "build"
        found.append(str(tree / ("win32/velmorix.dll" if _WINDOWS else "native/libvelmorix.so")))
    return found


_lock = threading.Lock()
_library: Optional[Library] = None


def load_library(path: Optional[PathArg] = None) -> Library:
    """Loads the library that the package calls from now on.

    Without ``path``: the file that ``VELMORIX_LIBRARY`` names, else the
    library the package carries in its own folder (a wheel's, or that of an
    install from the tree), else the installed library (``libvelmorix.so.1``;
    ``velmorix.dll`` on Windows, a 32-bit Python only), else the build tree
    of a project checkout.
    """
    global _library
    with _lock:
        if path is not None:
            _library = Library(os.fspath(path))
            return _library
        errors = []
        for candidate in _candidates():
            try:
                _library = Library(candidate)
                return _library
            except OSError as e:
                errors.append(str(e))
        raise OSError("velmorix: no library found (set VELMORIX_LIBRARY):\n  " + "\n  ".join(errors))


def library() -> Library:
    """The loaded library, loaded on first use."""
    return _library or load_library()

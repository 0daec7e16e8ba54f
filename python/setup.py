"""Build of the velmorix package from the project tree: the version is the
CMake project version, velmorix/_generated.py of the build holds the status
list of include/velmorix.h and the names of the export list, and the package
carries the library it calls, so that its wheel is one for that library's
platform (any Python 3)."""
import functools
import os
import runpy
import shutil
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent
# The project tree: the folder above this one, unless VELMORIX_SOURCE_DIR names it
# (for a build from a copy of this folder).
TREE = Path(os.environ.get("VELMORIX_SOURCE_DIR") or HERE.parent)

# The package's own reader of the tree, run without importing the package.
_tables = runpy.run_path(str(HERE / "velmorix" / "_tables.py"))
write_generated = _tables["write_generated"]
project_version = _tables["project_version"]
library_file_name = _tables["library_file_name"]


def _library_kind(head):
    """(is a Windows DLL, wheel platform tag) of a library by its first bytes."""
    if head[:4] == b"\x7fELF" and head[4] == 2 and int.from_bytes(head[18:20], "little") == 62:
        return False, "linux_x86_64"  # ELF, 64-bit, x86-64
    if head[:2] == b"MZ":
        pe = int.from_bytes(head[0x3C:0x40], "little")
        if head[pe:pe + 4] == b"PE\0\0" and int.from_bytes(head[pe + 4:pe + 6], "little") == 0x14C:
            return True, "win32"  # PE, i386
    return None


@functools.lru_cache(maxsize=None)
def carried_library():
    """(the library file, its name in the package, the wheel's platform tag).

    VELMORIX_BUNDLE names the library file (a native build's libvelmorix.so.1
    or a win32 build's velmorix.dll); by default the tree's native build."""
    named = os.environ.get("VELMORIX_BUNDLE")
    path = Path(named) if named else TREE / "build" / "native" / library_file_name(False, project_version(TREE))
    if not path.is_file():
        raise SystemExit(f"velmorix: no library at {path}: build it first "
                         "(cmake --preset native && cmake --build --preset native), "
                         "or name the library file to carry in VELMORIX_BUNDLE")
    with path.open("rb") as f:
        kind = _library_kind(f.read(4096))
    if kind is None:
        raise SystemExit(f"velmorix: {path} is neither an x86-64 Linux library nor a 32-bit Windows DLL")
    windows, platform = kind
    return path.resolve(), library_file_name(windows, project_version(TREE)), platform


class BuildWithTables(build_py):
    def run(self):
        super().run()
        package = Path(self.build_lib) / "velmorix"
        write_generated(package / "_generated.py", TREE)
        library, name, _ = carried_library()
        shutil.copyfile(library, package / name)
        shutil.copyfile(TREE / "LICENSE", package / "LICENSE")


class PlatformWheel(bdist_wheel):
    """The wheel of the library it carries: its platform, any Python 3 (the
    package itself is pure Python and loads the library through ctypes)."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        return "py3", "none", carried_library()[2]


class LibraryDistribution(Distribution):
    """A distribution with a platform's library: installed into platlib, at the
    wheel's root."""

    def has_ext_modules(self):
        return True


setup(version=project_version(TREE), distclass=LibraryDistribution,
      cmdclass={"build_py": BuildWithTables, "bdist_wheel": PlatformWheel})

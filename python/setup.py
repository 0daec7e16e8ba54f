"""Build of the velmorix package from the project tree: the version is the
CMake project version, and velmorix/_generated.py of the build holds the
status list of include/velmorix.h and the names of the export list."""
import os
import runpy
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
# The project tree: the folder above this one, unless VELMORIX_SOURCE_DIR names it
# (for a build from a copy of this folder).
TREE = Path(os.environ.get("VELMORIX_SOURCE_DIR") or HERE.parent)

# The package's own reader of the tree, run without importing the package.
_tables = runpy.run_path(str(HERE / "velmorix" / "_tables.py"))
write_generated = _tables["write_generated"]
project_version = _tables["project_version"]


class BuildWithTables(build_py):
    def run(self):
        super().run()
        write_generated(Path(self.build_lib) / "velmorix" / "_generated.py", TREE)


setup(version=project_version(TREE), cmdclass={"build_py": BuildWithTables})

"""Build of the velmorix package from the project tree: the version is the
CMake project version, and velmorix/_generated.py of the build holds the
status list of include/velmorix.h and the names of the export list."""
import importlib.util
import os
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
# The project tree: the folder above this one, unless VELMORIX_SOURCE_DIR names it
# (for a build from a copy of this folder).
TREE = Path(os.environ.get("VELMORIX_SOURCE_DIR") or HERE.parent)

# The package's own reader of the tree, loaded without importing the package.
_found = importlib.util.spec_from_file_location("velmorix_tables", HERE / "velmorix" / "_tables.py")
tables = importlib.util.module_from_spec(_found)
_found.loader.exec_module(tables)


class BuildWithTables(build_py):
    def run(self):
        super().run()
        tables.write_generated(Path(self.build_lib) / "velmorix" / "_generated.py", TREE)


setup(version=tables.project_version(TREE), cmdclass={"build_py": BuildWithTables})

"""The package as installed: its version, its public names and their
documentation, and the library it carries and loads."""
import importlib.metadata
import inspect
import os
import subprocess
import sys
from pathlib import Path

import pytest

import velmorix
from velmorix import _native

MAJOR = os.environ["VELMORIX_VERSION"].split(".")[0]


def test_version_is_the_project_version():
    assert velmorix.__version__ == os.environ["VELMORIX_VERSION"]
    assert importlib.metadata.version("velmorix") == os.environ["VELMORIX_VERSION"]


def test_every_public_name_is_documented():
    for name in velmorix.__all__:
        value = getattr(velmorix, name)
        if inspect.isfunction(value) or inspect.isclass(value):
            assert inspect.getdoc(value), f"{name} has no docstring"
        if inspect.isfunction(value):
            hints = {k: v for k, v in value.__annotations__.items()}
            assert "return" in hints, f"{name} has no return type"


def test_error_classes_name_statuses_of_the_header():
    from velmorix.errors import _CLASSES
    names = {name for name, _ in velmorix.STATUS_TABLE.values()}
    assert velmorix.STATUS_TABLE[0] == ("VELM_OK", "success")
    assert set(_CLASSES) <= names, set(_CLASSES) - names


def test_example_script(velm, keys, tmp_path):
    script = os.path.join(os.environ["VELMORIX_EXAMPLES"], "mail_body.py")
    done = subprocess.run([sys.executable, script, "--keys", os.fspath(keys), "--user", "Dupont",
                           "--out", os.fspath(tmp_path / "sent.eml")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr
    sent = (tmp_path / "sent.eml").read_text()
    assert "#BINASCII1#" in sent and "rendez-vous" not in sent
    assert "Le rendez-vous est à 10 h, salle Équinoxe." in done.stdout


def test_the_package_loads_the_library_it_carries():
    if os.environ.get("VELMORIX_LIBRARY"):
        pytest.skip("VELMORIX_LIBRARY names the library to load")
    loaded = Path(velmorix.load_library().path)
    assert loaded.parent == Path(velmorix.__file__).resolve().parent
    assert loaded.name == ("velmorix.dll" if sys.platform == "win32" else f"libvelmorix.so.{MAJOR}")


@pytest.mark.parametrize("windows, name", [(True, "velmorix.dll"), (False, f"libvelmorix.so.{MAJOR}")])
def test_library_search_order(tmp_path, monkeypatch, windows, name):
    monkeypatch.delenv("VELMORIX_LIBRARY", raising=False)
    monkeypatch.setattr(_native, "_WINDOWS", windows)
    package = tmp_path / "site-packages" / "velmorix"
    package.mkdir(parents=True)
    # Without a library of its own the package asks the system by the file's name.
    assert _native._candidates(package)[0] == name
    (package / name).write_bytes(b"")
    assert _native._candidates(package)[:2] == [str(package / name), name]
    # Only a package in a project checkout looks into the checkout's build tree.
    tree_build = str(tmp_path / "build" / ("win32/velmorix.dll" if windows else "native/libvelmorix.so"))
    assert tree_build not in _native._candidates(package)
    (package.parent / "setup.py").write_text("")
    assert _native._candidates(package)[-1] == tree_build
    monkeypatch.setenv("VELMORIX_LIBRARY", str(tmp_path / "chosen"))
    assert _native._candidates(package) == [str(tmp_path / "chosen")]

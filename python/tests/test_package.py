"""The package as installed: its version, its public names and their documentation."""
import importlib.metadata
import inspect
import os
import subprocess
import sys

import velmorix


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

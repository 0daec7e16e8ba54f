"""The rules that keep a pad byte single-use, met through the package as
through every caller of the library: no wrap, one sender, read-only keys
decrypt only, both keys checked before either advances."""
import os
import stat
from pathlib import Path

import pytest

import velmorix
from conftest import issue_keys, positions

IDENTITY_CASES = Path(__file__).resolve().parents[2] / "tests" / "keys" / "identity_cases.txt"


def identity_cases():
    """The one table of who the user of a key folder is, as the library's and
    the shell's tests read it."""
    cases = []
    for line in IDENTITY_CASES.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        what, names, designation, user, expected = (f.strip() for f in line.split("|"))
        cases.append(pytest.param(names.split(), designation, user, expected, id=what))
    return cases


@pytest.mark.parametrize("names, designation, user, expected", identity_cases())
def test_user_key_name_follows_the_one_rule(velm, tmp_path, monkeypatch, names, designation,
                                            user, expected):
    folder = tmp_path / "keys"
    if names:
        issue_keys(velm, folder, *[n.split(":")[0] for n in names], pad_size="1K")
    else:
        (folder / "Clefs").mkdir(parents=True)
    for n in names:
        if n.endswith(":ro"):
            key = next((folder / "Clefs").glob(n.split(":")[0] + ".*"))
            key.chmod(stat.S_IRUSR | stat.S_IRGRP)
    (folder / "velm-user").unlink(missing_ok=True)
    if designation != "-":
        (folder / "velm-user").write_text(designation + "\n")
    if user == "-":
        monkeypatch.delenv("VELMORIX_USER", raising=False)
    else:
        monkeypatch.setenv("VELMORIX_USER", user)
    keys = velmorix.KeyFolder(folder)
    assert velmorix.user_key_name(keys) == (None if expected in ("-", "!") else expected)
    read_only = {n.split(":")[0] for n in names if n.endswith(":ro")}
    assert {k.name for k in keys if k.decrypt_only} == read_only


@pytest.fixture
def small(velm, tmp_path):
    """Keys of 4 KiB: two layers of 1,500 bytes fit, a third would wrap."""
    return issue_keys(velm, tmp_path / "small", "Master", "Martin", pad_size="4K")


def test_a_pad_that_would_wrap_is_refused_before_any_key_advances(small, monkeypatch):
    monkeypatch.delenv("VELMORIX_ALLOW_PAD_REUSE", raising=False)
    velmorix.encrypt_bytes(b"x" * 1500, user="Martin", keys=small)
    velmorix.encrypt_bytes(b"x" * 1500, user="Martin", keys=small)
    before = positions(small)
    with pytest.raises(velmorix.PadExhaustedError):
        velmorix.encrypt_bytes(b"x" * 1500, user="Martin", keys=small)
    with pytest.raises(velmorix.PadExhaustedError):
        velmorix.encrypt_text("x" * 1500, user="Martin", keys=small)
    assert positions(small) == before
    # The caller that must send anyway opts in: the pad is read round again.
    monkeypatch.setenv("VELMORIX_ALLOW_PAD_REUSE", "1")
    sealed = velmorix.encrypt_bytes(b"y" * 1500, user="Martin", keys=small)
    assert velmorix.decrypt_bytes(sealed, keys=small) == b"y" * 1500
    assert positions(small)["Martin"] < before["Martin"]


@pytest.mark.parametrize("user, error", [
    ("Dupont", velmorix.KeyRefusedError),            # a colleague's read-only key
    ("../../other/Clefs/Martin", velmorix.KeyRefusedError),
    ("master", velmorix.KeyRefusedError),
    ("", velmorix.KeyRefusedError),
    ("Nobody", velmorix.KeyNotFoundError),
])
def test_a_refused_user_key_advances_no_key(velm, tmp_path, user, error):
    keys = issue_keys(velm, tmp_path / "keys", "Master", "Martin", "Dupont", pad_size="4K")
    next((tmp_path / "keys" / "Clefs").glob("Dupont.*")).chmod(stat.S_IRUSR)
    before = positions(keys)
    for encrypt in (lambda: velmorix.encrypt_bytes(b"abc", user=user, keys=keys),
                    lambda: velmorix.encrypt_text("abc", user=user, keys=keys)):
        with pytest.raises(error) as raised:
            encrypt()
        if error is velmorix.KeyNotFoundError:
            assert os.path.basename(raised.value.filename).startswith("Nobody.")
    assert positions(keys) == before

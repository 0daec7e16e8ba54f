"""Fixtures of the package's tests: the native shell and fresh key folders.

VELMORIX_LIBRARY names the library under test and VELM_SHELL the shell of the
same build; both are set by the test run of the build.
"""
import os
import subprocess
import time
from pathlib import Path

import pytest

import velmorix

YEAR = time.localtime().tm_year


@pytest.fixture(scope="session")
def velm():
    shell = os.environ.get("VELM_SHELL")
    if not shell:
        pytest.fail("VELM_SHELL names no shell")
    return shell


def run_velm(velm, *args, cwd=None, check=True, input=None):
    """Runs the shell; its output as bytes, failures raised with its error line."""
    done = subprocess.run([velm, *map(os.fspath, args)], cwd=cwd, input=input,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and done.returncode != 0:
        raise AssertionError(f"velm {args} failed ({done.returncode}): {done.stderr.decode()}")
    return done


def issue_keys(velm, folder, *names, pad_size="1M"):
    run_velm(velm, "keys", "issue", "-k", folder, "--year", str(YEAR), "--pad-size", pad_size, *names)
    return velmorix.KeyFolder(folder)


@pytest.fixture
def keys(velm, tmp_path):
    """A key folder with the master key and two user keys of the year, with
    pads large enough that no case wraps them."""
    return issue_keys(velm, tmp_path / "keys", "Master", "Dupont", "Martin", pad_size="4M")


def positions(folder):
    """Pad position of every key of a folder, by key name."""
    return {k.name: k.position for k in folder.keys()}

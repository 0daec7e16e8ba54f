"""Messages, files and bundles cross between the package and the shell velm
of the same build, and both tell the same keys and the same failures."""
import json
import os
import subprocess
import sys

import pytest

import velmorix
from conftest import run_velm

TEXT = b"Bonjour Martin,\r\nvoici le plan.\r\n"


def test_shell_message_decrypted_by_the_package(velm, keys, tmp_path):
    source = tmp_path / "lettre.txt"
    source.write_bytes(TEXT)
    run_velm(velm, "encrypt", "--raw", "-k", keys, "-u", "Dupont", "--to", "martin@example.org",
             source)
    message = (tmp_path / "lettre.txt.vel").read_bytes()
    assert velmorix.decrypt_text(message, keys=keys) == TEXT


def test_package_message_decrypted_by_the_shell(velm, keys, tmp_path):
    message = tmp_path / "lettre.vel"
    message.write_bytes(velmorix.encrypt_text(TEXT, user="Martin", keys=keys, to=["dupont@example.org"]))
    run_velm(velm, "decrypt", "--raw", "-k", keys, "-o", tmp_path / "lue.txt", message)
    assert (tmp_path / "lue.txt").read_bytes() == TEXT


def test_local_text_both_ways(velm, keys, tmp_path):
    # The shell's local text on POSIX and the package's local=True agree.
    letter = "Chère Madame,\nl'été « enfin » — 10 €\n"
    sealed = run_velm(velm, "encrypt", "-k", keys, "-u", "Dupont", "-", input=letter.encode()).stdout
    assert velmorix.decrypt_text(sealed, keys=keys, local=True) == letter
    sealed = velmorix.encrypt_text(letter, user="Martin", keys=keys, local=True)
    assert run_velm(velm, "decrypt", "-k", keys, "-", input=sealed).stdout == letter.encode()


def test_files_both_ways(velm, keys, tmp_path):
    data = os.urandom(70000)
    (tmp_path / "a.bin").write_bytes(data)
    run_velm(velm, "encrypt-file", "-k", keys, "-u", "Dupont", tmp_path / "a.bin")
    assert velmorix.decrypt_bytes((tmp_path / "a.bin.veb").read_bytes(), keys=keys) == data
    velmorix.encrypt_file(tmp_path / "a.bin", tmp_path / "b.veb", user="Martin", keys=keys)
    run_velm(velm, "decrypt-file", "-k", keys, "-o", tmp_path / "b.bin", tmp_path / "b.veb")
    assert (tmp_path / "b.bin").read_bytes() == data


def test_bundles_both_ways(velm, keys, tmp_path):
    (tmp_path / "plan.txt").write_bytes(b"plan")
    (tmp_path / "photo.jpg").write_bytes(os.urandom(3000))
    files = [tmp_path / "plan.txt", tmp_path / "photo.jpg"]
    run_velm(velm, "pack", "-k", keys, "-u", "Dupont", "-o", tmp_path / "shell.vez", *files)
    extracted = velmorix.unpack(tmp_path / "shell.vez", tmp_path / "from-shell", keys=keys)
    velmorix.pack(files, tmp_path / "package.vez", user="Martin", keys=keys)
    run_velm(velm, "unpack", "-k", keys, "-d", tmp_path / "from-package", tmp_path / "package.vez")
    for folder in ("from-shell", "from-package"):
        for f in files:
            assert (tmp_path / folder / f.name).read_bytes() == f.read_bytes()
    assert [p.name for p in extracted] == ["photo.jpg", "plan.txt"]


def test_key_listing_agrees_with_the_shell(velm, keys):
    velmorix.encrypt_bytes(b"advance", user="Dupont", keys=keys)
    listed = json.loads(run_velm(velm, "keys", "-k", keys, "--json").stdout)["keys"]
    shell = {k["name"]: (k["year"], k["padSize"], k["position"], k["left"], k["uses"]) for k in listed}
    package = {k.name: (k.year, k.pad_size, k.position, k.left, k.uses) for k in keys}
    assert package == shell


def test_failure_reads_as_the_shell_reports_it(velm, keys, tmp_path):
    damaged = tmp_path / "bad.vel"
    damaged.write_bytes(b"$VELMORIX nothing\r\n\r\n#BINASCII1#\r\n0000\r\n#ENDBINASCII1#\r\n")
    done = run_velm(velm, "decrypt", "-k", keys, "-o", tmp_path / "out.txt", damaged, check=False)
    assert done.returncode == 1
    try:
        velmorix.decrypt_text(damaged.read_bytes(), keys=keys)
    except velmorix.VelmorixError as e:
        error = e
    assert f"{error.message} ({error.status})" in done.stderr.decode()


def module(*args, input=None):
    return subprocess.run([sys.executable, "-m", "velmorix", *map(os.fspath, args)], input=input,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_module_commands_with_the_shell(velm, keys, tmp_path):
    letter = "Chère Madame,\nà demain.\n".encode()
    sealed = module("encrypt", "-k", keys, "-u", "Dupont", "--to", "martin@example.org", input=letter)
    assert sealed.returncode == 0, sealed.stderr
    assert run_velm(velm, "decrypt", "-k", keys, "-", input=sealed.stdout).stdout == letter
    sealed = run_velm(velm, "encrypt", "-k", keys, "-u", "Martin", "-", input=letter).stdout
    assert module("decrypt", "-k", keys, input=sealed).stdout == letter

    (tmp_path / "plan.txt").write_bytes(b"plan")
    done = module("pack", "-k", keys, "-u", "Dupont", "-o", tmp_path / "p.vez", tmp_path / "plan.txt")
    assert done.returncode == 0, done.stderr
    run_velm(velm, "unpack", "-k", keys, "-d", tmp_path / "out", tmp_path / "p.vez")
    assert (tmp_path / "out" / "plan.txt").read_bytes() == b"plan"

    listed = module("keys", "-k", keys).stdout.decode().splitlines()
    assert listed == run_velm(velm, "keys", "-k", keys).stdout.decode().splitlines()


@pytest.mark.parametrize("args, status, error", [
    (["decrypt", "-k", "KEYS"], 1, "VELM_ERR_FORMAT"),
    (["encrypt", "-k", "KEYS"], 2, "-u USER"),
    (["unpack", "-k", "KEYS", "missing.vez"], 1, "no such file"),
    (["frobnicate"], 2, "invalid choice"),
])
def test_module_failures(keys, monkeypatch, args, status, error):
    monkeypatch.delenv("VELMORIX_USER", raising=False)
    done = module(*[keys if a == "KEYS" else a for a in args], input=b"not a message")
    assert done.returncode == status
    assert error in done.stderr.decode()


# Every character the library's text form would not give back: the shell and
# the package refuse the same ones and write the same nearest characters.
NOT_READ_BACK = "ˆ‰Ž‘’”•™Ÿ¡ÎÏ"


def test_characters_that_would_not_come_back_agree(velm, keys, tmp_path):
    for char in NOT_READ_BACK:
        text = f"l{char}un\n"
        refused = run_velm(velm, "encrypt", "-k", keys, "-u", "Dupont", "-", input=text.encode(),
                           check=False)
        assert refused.returncode == 1, char
        with pytest.raises(UnicodeEncodeError):
            velmorix.to_library_text(text)
        sealed = run_velm(velm, "encrypt", "--translit", "-k", keys, "-u", "Dupont", "-",
                          input=text.encode()).stdout
        shell = velmorix.decrypt_text(sealed, keys=keys, local=True)
        assert shell == velmorix.to_library_text(text, translit=True).decode("cp1252").replace(
            "\r\n", "\n"), char

"""What the package tells of a decrypted block's integrity, and of a key's identity."""
import shutil
from pathlib import Path

import pytest

import velmorix

# Made before integrity tags by the shell of the version before them.
UNTAGGED = Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "untagged"


def test_fresh_bytes_are_verified_and_damage_is_refused(keys):
    data = bytes(range(256)) * 20
    sealed = velmorix.encrypt_bytes(data, user="Dupont", keys=keys)
    assert velmorix.decrypt_bytes_checked(sealed, keys=keys) == (data, velmorix.VERIFIED)
    for at in (len(sealed) // 2, len(sealed) - 1):
        damaged = bytearray(sealed)
        damaged[at] ^= 1
        with pytest.raises(velmorix.DamagedMessageError):
            velmorix.decrypt_bytes_checked(bytes(damaged), keys=keys)
    with pytest.raises(velmorix.DamagedMessageError):
        velmorix.decrypt_bytes(sealed + b"\r\n", keys=keys)


@pytest.mark.skipif(not UNTAGGED.is_dir(), reason="needs the source tree's fixtures")
def test_blocks_made_before_tags_are_unverified(tmp_path):
    shutil.copytree(UNTAGGED / "Clefs", tmp_path / "Clefs")
    sealed = (UNTAGGED / "rapport.veb").read_bytes()
    data, words = velmorix.decrypt_bytes_checked(sealed, keys=tmp_path)
    assert data == (UNTAGGED / "rapport.bin").read_bytes()
    assert words == velmorix.UNVERIFIED == "unverified (made before integrity tags)"
    assert all(k.fingerprint is None for k in velmorix.KeyFolder(tmp_path))


LETTER = "Chère Madame,\nla lettre suit.\n"


@pytest.mark.parametrize("local, text", [(True, LETTER),
                                         (False, LETTER.replace("\n", "\r\n").encode("cp1252")),
                                         (True, "")])
def test_fresh_text_is_verified(keys, local, text):
    message = velmorix.encrypt_text(text, user="Dupont", keys=keys, to="martin", local=local)
    assert velmorix.decrypt_text_checked(message, keys=keys, local=local) == \
        (text, velmorix.VERIFIED)
    # As a str, and with the line ends a mail client may change.
    relayed = message.decode("ascii").replace("\r\n", "\n")
    assert velmorix.decrypt_text_checked(relayed, keys=keys, local=local)[1] == velmorix.VERIFIED


def swapped_armour_lines(message: bytes) -> bytes:
    """The message with two neighbouring armour lines swapped, as a mail
    client's reflowing can leave it: the armour's check value stays the same."""
    lines = message.split(b"\r\n")
    start = lines.index(b"#BINASCII1#")
    # In the middle of the armour: past the lines of the two key headers.
    first = (start + lines.index(b"#ENDBINASCII1#")) // 2
    lines[first], lines[first + 1] = lines[first + 1], lines[first]
    return b"\r\n".join(lines)


def test_damaged_text_is_refused(keys):
    message = velmorix.encrypt_text("ligne\n" * 200, user="Dupont", keys=keys, local=True)
    damaged = swapped_armour_lines(message)
    assert damaged != message
    with pytest.raises(velmorix.DamagedMessageError):
        velmorix.decrypt_text_checked(damaged, keys=keys)


@pytest.mark.skipif(not UNTAGGED.is_dir(), reason="needs the source tree's fixtures")
def test_text_made_before_tags_is_unverified(tmp_path):
    shutil.copytree(UNTAGGED / "Clefs", tmp_path / "Clefs")
    message = (UNTAGGED / "lettre.vel").read_bytes()
    text, words = velmorix.decrypt_text_checked(message, keys=tmp_path, local=True)
    assert text == (UNTAGGED / "lettre.txt").read_text(encoding="utf-8")
    assert words == velmorix.UNVERIFIED


def test_issued_keys_have_distinct_fingerprints(keys):
    prints = [k.fingerprint for k in keys]
    assert len(prints) == 3 and len(set(prints)) == 3
    for p in prints:
        groups = p.split(" ")
        assert len(groups) == 8 and all(len(g) == 4 and int(g, 16) >= 0 for g in groups)

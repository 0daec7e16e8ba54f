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


def test_issued_keys_have_distinct_fingerprints(keys):
    prints = [k.fingerprint for k in keys]
    assert len(prints) == 3 and len(set(prints)) == 3
    for p in prints:
        groups = p.split(" ")
        assert len(groups) == 8 and all(len(g) == 4 and int(g, 16) >= 0 for g in groups)

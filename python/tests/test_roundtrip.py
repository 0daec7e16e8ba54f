"""Round trips through the package: texts, bytes, files and bundles."""
import os
import stat

import pytest

import velmorix
from conftest import positions

FRENCH = "Chère Madame,\nl'été touche à sa fin ; où en êtes-vous ?\n\nJérôme\n"


@pytest.mark.parametrize("text, local, expected", [
    (FRENCH, True, FRENCH),
    (FRENCH.encode("utf-8"), True, FRENCH),
    (b"Ch\xe8re Madame,\r\nsuite\r\n", False, b"Ch\xe8re Madame,\r\nsuite\r\n"),
    ("ligne\r\nsuivante\n", True, "ligne\nsuivante\n"),
    ("", True, ""),
    ("une seule ligne sans fin", False, b"une seule ligne sans fin"),
])
def test_text_round_trip(keys, text, local, expected):
    message = velmorix.encrypt_text(text, user="Dupont", keys=keys, to=["martin@example.org"],
                                    cc="durand@example.org, petit@example.org", local=local)
    assert message.startswith(b"$VELMORIX")
    assert b"#BINASCII1#" in message and b"\0" not in message
    assert velmorix.decrypt_text(message, keys=keys, local=local) == expected


@pytest.mark.parametrize("char, near", [("’", "'"), ("”", '"'), ("•", "*"), ("™", "TM"),
                                         ("Ÿ", "Y"), ("Î", "I")])
def test_local_text_that_would_not_come_back(keys, char, near):
    before = positions(keys)
    with pytest.raises(UnicodeEncodeError) as refused:
        velmorix.encrypt_text(f"Chère amie,\nl{char}été\n", user="Dupont", keys=keys, local=True)
    assert refused.value.start == len("Chère amie,\nl")
    assert positions(keys) == before
    message = velmorix.encrypt_text(f"l{char}été\n", user="Dupont", keys=keys, local=True,
                                    translit=True)
    assert velmorix.decrypt_text(message, keys=keys, local=True) == f"l{near}été\n"


def test_text_message_as_str_and_recipients_hidden(keys):
    message = velmorix.encrypt_text("secret", user="Dupont", keys=keys, bcc=["cache@example.org"])
    assert b"cache@example.org" not in message
    assert velmorix.decrypt_text(message.decode("ascii"), keys=keys) == b"secret"


def test_each_encryption_advances_both_keys(keys):
    before = positions(keys)
    sealed = velmorix.encrypt_bytes(b"x" * 100, user="Martin", keys=keys)
    after = positions(keys)
    assert after["Master"] == before["Master"] + 100
    # The user layer, and the 32 bytes that key its tag.
    assert after["Martin"] == before["Martin"] + 100 + 224 + 32
    assert after["Dupont"] == before["Dupont"]
    velmorix.decrypt_bytes(sealed, keys=keys)
    assert positions(keys) == after


@pytest.mark.parametrize("data", [b"", b"\0", bytes(range(256)) * 40, os.urandom(1 << 20)],
                         ids=["empty", "nul", "every-byte", "1MiB"])
def test_bytes_round_trip(keys, data):
    sealed = velmorix.encrypt_bytes(data, user="Dupont", keys=keys)
    assert len(sealed) == len(data) + 448
    assert velmorix.decrypt_bytes(sealed, keys=keys) == data


def test_inputs_are_left_unchanged(keys):
    data = bytearray(b"payload " * 50)
    sealed = bytearray(velmorix.encrypt_bytes(data, user="Dupont", keys=keys))
    kept = bytes(sealed)
    assert velmorix.decrypt_bytes(sealed, keys=keys) == data
    assert sealed == kept
    # The same copy decrypts again: nothing of it was converted behind the caller's back.
    assert velmorix.decrypt_bytes(memoryview(sealed), keys=keys) == data


def test_files_with_default_names(keys, tmp_path):
    source = tmp_path / "photo.jpg"
    source.write_bytes(os.urandom(5000))
    sealed = velmorix.encrypt_file(source, user="Dupont", keys=keys)
    assert sealed == tmp_path / "photo.jpg.veb"
    source.rename(tmp_path / "original.jpg")
    opened = velmorix.decrypt_file(sealed, keys=keys)
    assert opened == tmp_path / "photo.jpg"
    assert opened.read_bytes() == (tmp_path / "original.jpg").read_bytes()
    other = tmp_path / "data"
    other.write_bytes(sealed.read_bytes())
    assert velmorix.decrypt_file(other, keys=keys) == tmp_path / "data.out"


def test_existing_target_is_refused_before_any_key_advances(keys, tmp_path):
    source = tmp_path / "a.txt"
    source.write_bytes(b"a")
    target = tmp_path / "a.txt.veb"
    target.write_bytes(b"kept")
    before = positions(keys)
    with pytest.raises(FileExistsError):
        velmorix.encrypt_file(source, user="Dupont", keys=keys)
    assert target.read_bytes() == b"kept" and positions(keys) == before
    velmorix.encrypt_file(source, user="Dupont", keys=keys, overwrite=True)
    assert velmorix.decrypt_file(target, tmp_path / "b.txt", keys=keys).read_bytes() == b"a"


def test_read_only_source_encrypts(keys, tmp_path):
    source = tmp_path / "lecture.txt"
    source.write_bytes(b"read only")
    source.chmod(stat.S_IRUSR)
    sealed = velmorix.encrypt_file(source, tmp_path / "out.veb", user="Dupont", keys=keys)
    assert velmorix.decrypt_bytes(sealed.read_bytes(), keys=keys) == b"read only"


def test_bundle_round_trip(keys, tmp_path):
    attachments = tmp_path / "attachments"
    attachments.mkdir()
    files = {"plan.txt": b"plan\r\n", "photo.jpg": os.urandom(20000), "vide": b""}
    for name, data in files.items():
        (attachments / name).write_bytes(data)
    bundle = velmorix.pack([attachments / n for n in files], tmp_path / "pieces.vez", user="Dupont",
                           keys=keys, comment="deux pièces jointes")
    extracted = velmorix.unpack(bundle, tmp_path / "recu", keys=keys)
    assert [p.name for p in extracted] == sorted(files)
    for path in extracted:
        assert path.parent == tmp_path / "recu"
        assert path.read_bytes() == files[path.name]
    assert not [p for p in (tmp_path / "recu").iterdir() if p.name.startswith(".")]


@pytest.mark.skipif(os.name != "posix", reason="no POSIX permissions here")
def test_unpacked_attachments_are_owner_only(keys, tmp_path):
    (tmp_path / "plan.txt").write_bytes(b"plan\r\n")
    bundle = velmorix.pack([tmp_path / "plan.txt"], tmp_path / "p.vez", user="Dupont", keys=keys)
    before = os.umask(0o022)
    try:
        [path] = velmorix.unpack(bundle, tmp_path / "recu", keys=keys)
    finally:
        os.umask(before)
    assert stat.S_IMODE(path.stat().st_mode) == 0o600


def test_unpack_refuses_to_replace_and_leaves_the_folder_as_it_was(keys, tmp_path):
    for name in ("a.txt", "b.txt"):
        (tmp_path / name).write_bytes(name.encode())
    bundle = velmorix.pack([tmp_path / "a.txt", tmp_path / "b.txt"], tmp_path / "x.vez",
                           user="Dupont", keys=keys)
    dest = tmp_path / "dest"
    dest.mkdir()
    (dest / "b.txt").write_bytes(b"mine")
    with pytest.raises(FileExistsError):
        velmorix.unpack(bundle, dest, keys=keys)
    assert sorted(p.name for p in dest.iterdir()) == ["b.txt"]
    assert (dest / "b.txt").read_bytes() == b"mine"
    velmorix.unpack(bundle, dest, keys=keys, overwrite=True)
    assert (dest / "b.txt").read_bytes() == b"b.txt"


def test_failed_unpack_leaves_no_folder_behind(velm, keys, tmp_path):
    from conftest import issue_keys
    (tmp_path / "a.txt").write_bytes(b"a")
    bundle = velmorix.pack([tmp_path / "a.txt"], tmp_path / "x.vez", user="Dupont", keys=keys)
    elsewhere = issue_keys(velm, tmp_path / "other", "Master", "Petit", pad_size="1K")
    with pytest.raises(velmorix.KeyNotFoundError):
        velmorix.unpack(bundle, tmp_path / "new" / "folder", keys=elsewhere)
    assert not (tmp_path / "new").exists()
    existing = tmp_path / "existing"
    existing.mkdir()
    with pytest.raises(velmorix.KeyNotFoundError):
        velmorix.unpack(bundle, existing, keys=elsewhere)
    assert existing.is_dir() and list(existing.iterdir()) == []


def test_read_only_bundle_unpacks(keys, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"a")
    bundle = velmorix.pack([tmp_path / "a.txt"], tmp_path / "x.vez", user="Dupont", keys=keys)
    bundle.chmod(stat.S_IRUSR)
    kept = bundle.read_bytes()
    [path] = velmorix.unpack(bundle, tmp_path / "out", keys=keys)
    assert path.read_bytes() == b"a" and bundle.read_bytes() == kept


@pytest.mark.parametrize("files, error", [
    ([], ValueError),
    (["missing.txt"], FileNotFoundError),
    (["a.txt", "sub/a.txt"], ValueError),
    (["a|b.txt"], ValueError),
])
def test_pack_refusals_advance_no_key(keys, tmp_path, files, error):
    (tmp_path / "sub").mkdir()
    for name in ("a.txt", "sub/a.txt", "a|b.txt"):
        (tmp_path / name).write_bytes(b"x")
    before = positions(keys)
    with pytest.raises(error):
        velmorix.pack([tmp_path / f for f in files], tmp_path / "x.vez", user="Dupont", keys=keys)
    assert positions(keys) == before and not (tmp_path / "x.vez").exists()


def test_key_folder_listing_and_user(keys):
    listed = {k.name: k for k in keys}
    assert sorted(listed) == ["Dupont", "Martin", "Master"]
    assert listed["Master"].is_master and not listed["Dupont"].is_master
    assert all(k.pad_size == 4 << 20 and k.position == 0 and k.left == 4 << 20 and k.uses == 0
               and not k.decrypt_only for k in listed.values())
    # Two keys this process may write, and none named: nobody is guessed.
    assert velmorix.user_key_name(keys) is None
    velmorix.encrypt_bytes(b"abc", user="Dupont", keys=keys)
    dupont = {k.name: k for k in keys}["Dupont"]
    assert (dupont.position, dupont.left, dupont.uses) == (259, (4 << 20) - 259, 1)


def test_user_key_name_without_user_keys(velm, tmp_path):
    from conftest import issue_keys
    only_master = issue_keys(velm, tmp_path / "m", "Master", pad_size="1K")
    assert velmorix.user_key_name(only_master) is None
    (tmp_path / "empty" / "Clefs").mkdir(parents=True)
    assert velmorix.user_key_name(tmp_path / "empty") is None


def test_default_key_folder(monkeypatch, tmp_path):
    monkeypatch.setenv("VELMORIX_KEYS", str(tmp_path))
    assert velmorix.default_key_folder() == str(tmp_path) + os.sep
    assert velmorix.KeyFolder().path == tmp_path
    monkeypatch.delenv("VELMORIX_KEYS")
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    assert velmorix.default_key_folder() == os.path.join(str(tmp_path / "home"), ".velmorix", "")

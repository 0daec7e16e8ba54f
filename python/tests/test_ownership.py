"""Every block the library hands out is released, on success, on failure and
when copying it raises; over many calls the process does not grow."""
import ctypes
import os
from collections import Counter

import pytest

import velmorix
from velmorix import _api, _native


@pytest.fixture
def accounting(monkeypatch):
    """Records the blocks the library hands out and the blocks released."""
    lib = _native.library()
    handed, released = Counter(), Counter()

    def watch(name, function):
        def call(*args):
            result = function(*args)
            for arg in args:
                target = getattr(arg, "_obj", None)
                if isinstance(target, ctypes.c_void_p) and target.value:
                    handed[target.value] += 1
            return result
        return call

    def dispose(block):
        released[block.value] += 1
        return real_dispose(block)

    real_dispose = lib.functions["VelmDisposePtr"]
    for name, function in list(lib.functions.items()):
        if name != "VelmDisposePtr":
            monkeypatch.setitem(lib.functions, name, watch(name, function))
    monkeypatch.setitem(lib.functions, "VelmDisposePtr", dispose)
    return handed, released


def test_every_block_is_released(keys, accounting):
    handed, released = accounting
    message = velmorix.encrypt_text("texte", user="Dupont", keys=keys)
    velmorix.decrypt_text(message, keys=keys)
    sealed = velmorix.encrypt_bytes(b"data", user="Dupont", keys=keys)
    velmorix.decrypt_bytes(sealed, keys=keys)
    for bad in (lambda: velmorix.decrypt_bytes(sealed[:-1] + b"?", keys=keys),
                lambda: velmorix.decrypt_bytes(sealed[:200], keys=keys),
                lambda: velmorix.decrypt_text(message.replace(b"#ENDBINASCII1#", b""), keys=keys),
                lambda: velmorix.encrypt_bytes(b"x", user="Nobody", keys=keys)):
        try:
            bad()
        except velmorix.VelmorixError:
            pass
    assert sum(handed.values()) >= 4
    assert handed == released


def test_blocks_are_released_when_copying_fails(keys, accounting, monkeypatch):
    handed, released = accounting
    sealed = velmorix.encrypt_bytes(b"data", user="Dupont", keys=keys)

    def no_memory(block, length=None):
        raise MemoryError("copy refused")

    monkeypatch.setattr(_api, "_take_block", no_memory)
    for call in (lambda: velmorix.decrypt_bytes(sealed, keys=keys),
                 lambda: velmorix.encrypt_text("t", user="Dupont", keys=keys),
                 lambda: velmorix.encrypt_bytes(b"b", user="Dupont", keys=keys)):
        with pytest.raises(MemoryError, match="copy refused"):
            call()
    # The first encryption and the three calls whose copy failed.
    assert sum(handed.values()) == 4 and handed == released


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_no_growth_over_many_calls(keys):
    data = os.urandom(1 << 20)
    sealed = velmorix.encrypt_bytes(data, user="Dupont", keys=keys)
    message = velmorix.encrypt_text("x" * (256 << 10), user="Dupont", keys=keys)
    damaged = sealed[:-1] + bytes([sealed[-1] ^ 1])

    def round_of_calls():
        assert velmorix.decrypt_bytes(sealed, keys=keys) == data
        assert len(velmorix.decrypt_text(message, keys=keys)) == 256 << 10
        with pytest.raises(velmorix.errors.DamagedMessageError):
            velmorix.decrypt_bytes(damaged, keys=keys)

    for _ in range(20):
        round_of_calls()
    start = resident_bytes()
    for _ in range(300):
        round_of_calls()
    # A block kept per call would add at least 300 MiB.
    assert resident_bytes() - start < 64 << 20

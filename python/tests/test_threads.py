"""Threads from Python: the GIL is released for the whole computation, calls
from several Python threads at once (and in a forked child) give the same
bits, and the thread setting overrides NLSTACK_THREADS for the process and
comes back after a `with nlstack.threads(n):` block.
"""

import os
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import nlstack
from nlstack import _core


def _inputs(seed):
    rng = np.random.default_rng(seed)
    image = np.asfortranarray(np.round(rng.random((48, 41)) * 16) / 16)
    table, _ = nlstack.peerseek(image, [1, 1, 2], 3)
    bank = rng.standard_normal((27 * 5, 3))
    return image, nlstack.to_stack(table), bank


def _compute(image, stack, bank):
    table, patches, distances = nlstack.peerseek(image, [2, 2, 3], 4, distances=True)
    orientation = np.full(image.shape, 0.3)
    tilted = nlstack.tiltseek(image, [1, 2, 2], orientation, 3)
    out = nlstack.stackgather(image, bank, 3, [3, 3, 5], stack)
    back = nlstack.stackscatter(out, bank, 3, [3, 3, 5], image.shape, stack)
    grad = nlstack.stackfiltergrad(image, out, 3, [3, 3, 5], stack)
    return (table, patches, distances) + tuple(tilted) + (out, back, grad)


def test_calls_from_several_python_threads_give_the_same_bits():
    inputs = [_inputs(seed) for seed in range(4)]
    alone = [_compute(*i) for i in inputs]
    with nlstack.threads(3), ThreadPoolExecutor(max_workers=4) as pool:
        for _ in range(3):
            together = list(pool.map(lambda i: _compute(*i), inputs))
            for expected, got in zip(alone, together):
                assert all(a.dtype == b.dtype and a.tobytes("F") == b.tobytes("F") for a, b in zip(expected, got))


def test_the_gil_is_released_during_a_call():
    image = np.random.default_rng(3).random((384, 384))
    window = {}

    def call():
        window["start"] = time.perf_counter()
        nlstack.peerseek(image, [3, 3, 4], 12)
        window["end"] = time.perf_counter()

    stamps = []
    with nlstack.threads(1):
        worker = threading.Thread(target=call)
        worker.start()
        while worker.is_alive():
            stamps.append(time.perf_counter())
            time.sleep(0.001)
        worker.join()
    inside = [s for s in stamps if window["start"] < s < window["end"]]
    assert window["end"] - window["start"] > 0.05 and len(inside) >= 10


def test_the_thread_setting_overrides_nlstack_threads(monkeypatch):
    monkeypatch.setenv("NLSTACK_THREADS", "2")
    image = np.zeros((8, 8))
    assert nlstack.get_num_threads() == 2
    nlstack.set_num_threads(3)
    try:
        _core._clear_thread_record()
        nlstack.peerseek(image, [1, 1, 1], 1)
        assert _core._thread_record()[0] == 3
        with nlstack.threads(1):
            assert nlstack.get_num_threads() == 1
            with nlstack.threads(0):
                assert nlstack.get_num_threads() == _core.available_cores()
            assert nlstack.get_num_threads() == 1
        assert nlstack.get_num_threads() == 3
    finally:
        nlstack.set_num_threads(None)
    assert nlstack.get_num_threads() == 2


# GCC 12's AddressSanitizer takes no allocator lock across fork: a child
# forked while a worker frees memory can wait on that lock forever.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's allocator is not fork-safe with threads running")
def test_a_forked_child_computes_the_same_bits():
    image, stack, bank = _inputs(5)
    with nlstack.threads(3):
        expected = _compute(image, stack, bank)  # the parent's workers are running now
        read, write = os.pipe()
        child = os.fork()
        if child == 0:
            try:
                got = _compute(image, stack, bank)
                same = all(a.tobytes("F") == b.tobytes("F") for a, b in zip(expected, got))
                os.write(write, b"same" if same else b"diff")
            finally:
                os._exit(0)
        os.close(write)
        answer = os.read(read, 4)
        os.close(read)
        _, status = os.waitpid(child, 0)
    assert status == 0 and answer == b"same"

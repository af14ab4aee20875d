"""The six functions give the Octave modules' bits on the same inputs.

One table of cases (ties, NaN and infinities, huge and tiny values, clamped
borders, odd sizes, out-of-range stack values), computed once by the Octave
modules in octave-cli, then through Python at 1 and 3 threads on every
vector level this CPU has: every output must be equal to the last bit.
"""

import warnings

import numpy as np
import pytest

import nlstack
from nlstack import _core

from conftest import LEVELS, run_octave


def _image(rng, M, N, hostile=False):
    image = np.round(rng.random((M, N)) * 8) / 8  # quantized: ties between patches
    if hostile:
        image[1, 2] = np.nan
        image[M - 1, 0] = np.inf
        image[3, N - 1] = -np.inf
        image[2, 3] = 1e300
        image[4, 4] = 1e-310
    return np.asfortranarray(image)


def _stack(rng, M, N, L, out_of_range=False):
    table, _ = nlstack.peerseek(_image(rng, M, N), [1, 1, (L - 1) // 2], 3)
    stack = nlstack.to_stack(table)[:, :L].copy(order="F")
    if out_of_range:
        stack[0, 0] = np.nan
        stack[5, L - 1] = -3
        stack[7, 1] = M * N + 5
        stack[9, 0] = 2.9  # truncated
    return stack


def _cases():
    rng = np.random.default_rng(20240917)
    cases = {}
    cases["peerseek ties, distances"] = ("peerseek", (_image(rng, 40, 37), [2, 1, 4], 3), 3)
    cases["peerseek NaN, Inf, huge, tiny"] = ("peerseek", (_image(rng, 23, 31, hostile=True), [1, 1, 2], 2), 2)
    cases["peerseek window beyond the image"] = ("peerseek", (_image(rng, 5, 4), [1, 2, 3], 6), 3)
    orientation = rng.random((33, 29)) * 6.3 - 3.1
    orientation[0, 0] = np.nan
    cases["tiltseek, distances"] = ("tiltseek", (_image(rng, 33, 29), [1, 2, 3], orientation, 2), 3)
    M, N, L, B = 31, 27, 5, 4
    image, stack = _image(rng, M, N, hostile=True), _stack(rng, M, N, L, out_of_range=True)
    bank = np.asfortranarray(rng.standard_normal((3 * 3 * L, B)))
    images = np.asfortranarray(rng.standard_normal((M * N, B)))
    cases["stackgather 3x3x5"] = ("stackgather", (image, bank, B, [3, 3, 5], stack), 1)
    cases["stackgather even sizes"] = ("stackgather", (image, bank[:, :2], 2, [2, 4, 3], stack[:, :3]), 1)
    cases["stackscatter 3x3x5"] = ("stackscatter", (images, bank, B, [3, 3, 5], [M, N], stack), 1)
    cases["stackfiltergrad 3x3x5"] = ("stackfiltergrad", (image, images, B, [3, 3, 5], stack), 1)
    cases["stackscatter summed"] = ("stackscatter_sum", (images, bank, B, [3, 3, 5], [M, N], stack), 1)
    noisy = _image(rng, 37, 29, hostile=True)
    cases["nlmeans defaults"] = ("nlmeans", (noisy, 0.1), 1)
    cases["nlmeans options"] = ("nlmeans", (noisy, 0.2, "PatchRadius", 1, "SearchRadius", 4, "h", 0.15), 1)
    cases["nlmeans nearest"] = ("nlmeans", (noisy, 0.1, "K", 7, "SearchRadius", 3), 1)
    volume = np.asfortranarray(np.dstack([_image(rng, 21, 40, hostile=k == 1) for k in range(9)]))  # 6 tiles
    cases["nlmeans volume"] = ("nlmeans", (volume, 0.1, "Volume", True, "SearchRadius", [2, 2, 1]), 1)
    cases["nlmeans video radii"] = ("nlmeans", (volume, 0.1, "Volume", True, "PatchRadius", [1, 1, 0],
                                                "SearchRadius", [3, 3, 1]), 1)
    sigma = np.asfortranarray(0.05 + rng.random(volume.shape) * 0.1)
    mask = np.asfortranarray(rng.random(volume.shape) < 0.7)
    cases["nlmeans rician, mask, sigma map"] = ("nlmeans", (volume, sigma, "Volume", True, "Noise", "rician",
                                                             "Mask", mask, "SearchRadius", 2), 1)
    scene = np.kron(rng.random((8, 6, 3)), np.ones((9, 9, 1))) + 0.1 * rng.standard_normal((72, 54, 3))
    cases["nlmeans estimated, chosen, reported"] = ("nlmeans", (np.asfortranarray(scene[:, :, 0]),), 2)
    cases["noise_sigma colour"] = ("noise_sigma", (np.asfortranarray(scene),), 1)
    wide = _image(rng, 70, 64, hostile=True)  # several rectangles of references for 3 threads
    cases["bm3d"] = ("bm3d", (wide, 0.1, "SearchRadius", 3), 1)
    cases["bm3d high noise, hard stage"] = ("bm3d", (wide, 0.2, "SearchRadius", [3, 2], "Stage", "hard"), 1)
    return cases


CASES = _cases()


@pytest.fixture(scope="session")
def octave_outputs(tmp_path_factory):
    calls = []
    for module, arguments, nlhs in CASES.values():
        summed = module == "stackscatter_sum"
        calls.append(("stackscatter" if summed else module, arguments, nlhs, summed))
    return dict(zip(CASES, run_octave(calls, tmp_path_factory.mktemp("octave"))))


def _python_outputs(module, arguments, nlhs):
    function = getattr(nlstack, module)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", nlstack.StackOutOfRangeWarning)
        if module in ("peerseek", "tiltseek"):
            return function(*arguments, distances=nlhs == 3)
        if module == "nlmeans":  # Octave's name-value pairs as keywords
            keywords = {"PatchRadius": "patch_radius", "SearchRadius": "search_radius", "h": "h", "K": "k",
                        "Volume": "volume", "Noise": "noise", "Mask": "mask"}
            options = dict(zip(arguments[2::2], arguments[3::2]))
            keywords = {keywords[n]: v for n, v in options.items()}
            if nlhs == 2:
                out, s = function(*arguments[:2], return_settings=True, **keywords)
                return out, np.array([[s["patch_radius"], s["search_radius"], s["h"], *s["sigma"]]])
            return (function(*arguments[:2], **keywords),)
        if module == "noise_sigma":
            return (function(*arguments).reshape(1, -1),)
        if module == "bm3d":
            keywords = {"SearchRadius": "search_radius", "Stage": "stage"}
            options = dict(zip(arguments[2::2], arguments[3::2]))
            return (function(*arguments[:2], **{keywords[n]: v for n, v in options.items()}),)
        return (function(*arguments),)


def _same_bits(python, octave):
    if python.dtype == np.int32:  # a table: the modules' integral doubles
        python = python.astype(np.float64)
    if python.ndim == 2 and python.shape != octave.shape and python.size == octave.size:
        python = python.reshape(octave.shape, order="F")  # the summed image is M x N
    return python.shape == octave.shape and np.array_equal(python.view(np.uint64), octave.view(np.uint64))


@pytest.mark.parametrize("simd_level", LEVELS, indirect=True)
@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("case", list(CASES))
def test_same_bits_as_octave(case, threads, simd_level, octave_outputs, every_thread_used):
    module, arguments, nlhs = CASES[case]
    _core._clear_thread_record()
    with nlstack.threads(threads):
        outputs = _python_outputs(module, arguments, nlhs)
    requested, widest = _core._thread_record()
    assert requested == threads and widest == threads
    assert len(outputs) == len(octave_outputs[case])
    for k, (python, octave) in enumerate(zip(outputs, octave_outputs[case])):
        assert _same_bits(python, octave), f"output {k} differs from Octave's"

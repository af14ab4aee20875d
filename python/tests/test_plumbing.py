"""The package's plumbing, apart from the values it computes: every call
leaves the process's settings as it found them (also when it warns or
raises); autograd gives gradients to exactly the inputs that require them,
with the bits of the module calls that define them; every warning points
at the caller's line; a warning hook may call the modules again; and tiles
far out in an image of more than 2^31 pixels get their pixel numbers right.
"""

import os
import warnings

import dask
import dask.array as da
import numpy as np
import pytest

torch = pytest.importorskip("torch")

import nlstack  # noqa: E402
import nlstack.dask as nd  # noqa: E402
import nlstack.torch as nt  # noqa: E402

RNG = np.random.default_rng(28)
IMAGE = np.asfortranarray(RNG.random((7, 6)))
TABLE, _ = nlstack.peerseek(IMAGE, [1, 1, 1], 2)
STACK = nlstack.to_stack(TABLE)                       # 42 x 3, 0-based
ONE_BASED = STACK + 1                                 # one entry past the image: warns
FS = [3, 3, 3]
BANK = RNG.standard_normal((27, 2))
IMAGES = RNG.standard_normal((42, 2))


def _fp_probe():
    """Results that change with the rounding mode or flush-to-zero / denormals-are-zero."""
    x = np.array([5e-324, 1e-308, 1.0, -1.0])
    with np.errstate(all="ignore"):
        return (x[:2] * np.array([1.0, 1e-10])).tobytes(), (x[2:] + np.array([1.5, -1.5]) * 2.0 ** -53).tobytes()


def _settings():
    return {
        "threads": nlstack.get_num_threads(), "numpy errors": np.geterr(), "warning filters": list(warnings.filters),
        "environment": {k: v for k, v in os.environ.items() if k.startswith("NLSTACK")},
        "simd": nlstack.simd_level(), "fp": _fp_probe(), "torch threads": torch.get_num_threads(),
        "torch dtype": torch.get_default_dtype(), "torch grad": torch.is_grad_enabled(),
    }


def _raise_inside_threads():
    with nlstack.threads(1):
        nlstack.peerseek(IMAGE, [1, 1, 1], np.nan)


def _warning_as_error():
    with warnings.catch_warnings():
        warnings.simplefilter("error", nlstack.StackOutOfRangeWarning)
        nlstack.stackgather(IMAGE, BANK, 2, FS, ONE_BASED)


def _torch_round_trip():
    image = torch.tensor(IMAGE, requires_grad=True)
    bank = torch.tensor(BANK, requires_grad=True)
    nt.stack_gather(image, bank, FS, STACK).sum().backward()
    nt.StackConv(FS, BANK).transpose(torch.tensor(IMAGES), IMAGE.shape, STACK).sum().backward()


def _dask_tiles(threads):
    image = da.from_array(IMAGE, chunks=(4, 3))
    stack = da.from_array(STACK.reshape((7, 6, 3), order="F"), chunks=(4, 3, 3))
    dask.compute(nd.peerseek(image, [1, 1, 1], 2, threads=threads), nd.nlmeans(image, 0.1, threads=threads),
                 nd.stackgather(image, BANK, 2, FS, stack, threads=threads), scheduler="threads")


def _dask_tile_raises():
    # The error returns while other tiles may still run.
    nd.nlmeans(da.from_array(IMAGE, chunks=(4, 3)), 0.1, h=-1.0, threads=3).compute(scheduler="threads")


NB = nlstack.neighbours(IMAGE, patch_radius=1, search_radius=2, k=3)
WEIGHT = RNG.standard_normal((2, 1, 3, 3, 3))     # (B, C, L, kh, kw)
X = RNG.standard_normal((2, 1, 7, 6))             # (N, C, H, W)
BATCH_NB = torch.stack([torch.from_numpy(NB.indices)] * 2)


def _batch_round_trip():
    x, weight = torch.tensor(X, requires_grad=True), torch.tensor(WEIGHT, requires_grad=True)
    (nt.stack_conv(x, weight, BATCH_NB).sum() + nt.stack_conv_transpose(x.repeat(1, 2, 1, 1), weight,
                                                                        BATCH_NB).sum()).backward()
    nt.NonlocalConv(1, 2, 3, 3, patch_radius=1, search_radius=1)(torch.tensor(X, dtype=torch.float32))


CALLS = {
    "peerseek": lambda: nlstack.peerseek(IMAGE, [1, 1, 1], 2, distances=True),
    "tiltseek": lambda: nlstack.tiltseek(IMAGE, [1, 1, 1], np.ones_like(IMAGE), 2, selection="nearest"),
    "stackgather warns": lambda: nlstack.stackgather(IMAGE, BANK, 2, FS, ONE_BASED),
    "stackscatter": lambda: nlstack.stackscatter(IMAGES, BANK, 2, FS, IMAGE.shape, STACK),
    "stackfiltergrad": lambda: nlstack.stackfiltergrad(IMAGE, IMAGES, 2, FS, STACK),
    "stackscatter_sum": lambda: nlstack.stackscatter_sum(IMAGES, BANK, 2, FS, IMAGE.shape, STACK),
    "nlmeans": lambda: nlstack.nlmeans(IMAGE, 0.1, selection="nearest", k=4),
    "int64 and NaN arguments": lambda: nlstack.stackgather(np.full((7, 6), np.nan), BANK, np.int64(2), FS,
                                                           STACK.astype(np.int64)),
    "neighbours": lambda: nlstack.neighbours(np.stack([IMAGE] * 3, axis=-1), k=3, channel_axis=-1),
    "stack_filter": lambda: nlstack.stack_filter(IMAGE.astype(np.float32), BANK.reshape(3, 3, 3, 2), NB),
    "stack_filter_adjoint": lambda: nlstack.stack_filter_adjoint(IMAGES.reshape(7, 6, 2), BANK.reshape(3, 3, 3, 2), NB),
    "stack_filter_gradient": lambda: nlstack.stack_filter_gradient(IMAGE, IMAGES.reshape(7, 6, 2), NB,
                                                                   kernel_shape=(3, 3, 3)),
    "denoise_nl_means": lambda: nlstack.denoise_nl_means(IMAGE.astype(np.float32), sigma=0.1),
    "torch batch layers": _batch_round_trip,
    "an error": lambda: nlstack.stackgather(IMAGE, BANK, 2, FS, STACK[:5]),
    "an error inside nlstack.threads": _raise_inside_threads,
    "a warning made an error": _warning_as_error,
    "torch forward and backward": _torch_round_trip,
    "dask tiles on 3 threads": lambda: _dask_tiles(3),
    "dask tiles on the process's setting": lambda: _dask_tiles(None),
    "a dask tile that raises": _dask_tile_raises,
}


@pytest.mark.parametrize("name", CALLS)
@pytest.mark.parametrize("setting", [None, 2])
def test_every_call_leaves_the_process_settings_as_it_found_them(name, setting, monkeypatch):
    monkeypatch.setenv("NLSTACK_SIMD", "portable")
    outside = _settings()
    # Settings no call would choose, so that one it sets shows.
    with nlstack.threads(setting), np.errstate(divide="raise", over="print", under="warn", invalid="raise"):
        before = _settings()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", nlstack.StackOutOfRangeWarning)
            filters = list(warnings.filters)
            try:
                CALLS[name]()
            except (nlstack.Error, nlstack.StackOutOfRangeWarning, ValueError):
                pass
            assert list(warnings.filters) == filters
        assert _settings() == before
    assert _settings() == outside


# ---------------------------------------------------------------- gradients

def _gather_case(mask):
    image, bank = torch.tensor(IMAGE, requires_grad=mask[0]), torch.tensor(BANK, requires_grad=mask[1])
    upstream = RNG.standard_normal((42, 2))
    (nt.stack_gather(image, bank, FS, STACK) * torch.tensor(upstream)).sum().backward()
    expected = (nlstack.stackscatter_sum(upstream, BANK, 2, FS, IMAGE.shape, STACK),
                nlstack.stackfiltergrad(IMAGE, upstream, 2, FS, STACK))
    return (image, bank), expected


def _scatter_case(mask):
    images, bank = torch.tensor(IMAGES, requires_grad=mask[0]), torch.tensor(BANK, requires_grad=mask[1])
    upstream = RNG.standard_normal(IMAGE.shape)
    (nt.stack_scatter_sum(images, bank, FS, IMAGE.shape, STACK) * torch.tensor(upstream)).sum().backward()
    expected = (nlstack.stackgather(upstream, BANK, 2, FS, STACK), nlstack.stackfiltergrad(upstream, IMAGES, 2, FS, STACK))
    return (images, bank), expected


def _module_case(mask):
    module = nt.StackConv(FS, BANK)
    module.bank.requires_grad_(mask[1])
    image = torch.tensor(IMAGE, requires_grad=mask[0])
    upstream = RNG.standard_normal((42, 2))
    (module(image, STACK) * torch.tensor(upstream)).sum().backward()
    expected = (nlstack.stackscatter_sum(upstream, BANK, 2, FS, IMAGE.shape, STACK),
                nlstack.stackfiltergrad(IMAGE, upstream, 2, FS, STACK))
    return (image, module.bank), expected


@pytest.mark.parametrize("case", [_gather_case, _scatter_case, _module_case], ids=["gather", "scatter_sum", "module"])
@pytest.mark.parametrize("mask", [(True, False), (False, True), (True, True)], ids=["first", "bank", "both"])
def test_gradients_reach_exactly_the_inputs_that_require_them(case, mask):
    inputs, expected = case(mask)
    for tensor, wanted, required in zip(inputs, expected, mask):
        if not required:
            assert tensor.grad is None
            continue
        assert tensor.grad is not None and tensor.grad.dtype == torch.float64
        assert tensor.grad.shape == tensor.shape
        assert tensor.grad.numpy().tobytes("F") == np.asarray(wanted).reshape(tensor.shape, order="F").tobytes("F")


def _batch_grads(function, mask):
    first = torch.tensor(X if function is nt.stack_conv else X.repeat(2, axis=1), requires_grad=mask[0])
    weight = torch.tensor(WEIGHT, requires_grad=mask[1])
    upstream = torch.tensor(RNG.standard_normal(function(first.detach(), weight.detach(), BATCH_NB).shape))
    (function(first, weight, BATCH_NB) * upstream).sum().backward()
    return first.grad, weight.grad, upstream


@pytest.mark.parametrize("function", [nt.stack_conv, nt.stack_conv_transpose], ids=["stack_conv", "transpose"])
def test_batch_gradients_reach_exactly_the_inputs_that_require_them(function):
    torch.manual_seed(0)
    state = RNG.bit_generator.state
    both = _batch_grads(function, (True, True))
    for mask in [(True, False), (False, True)]:
        RNG.bit_generator.state = state
        grads = _batch_grads(function, mask)
        assert np.array_equal(grads[2].numpy(), both[2].numpy())  # the same upstream gradient
        for got, full, required in zip(grads[:2], both[:2], mask):
            if not required:
                assert got is None
            else:
                assert got is not None and got.numpy().tobytes() == full.numpy().tobytes()


# ---------------------------------------------------------------- warnings

def _torch_backward_warns():
    image = torch.tensor(IMAGE, requires_grad=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = nt.stack_gather(image, torch.tensor(BANK), FS, ONE_BASED)
    return out.sum().backward


# Each call on one line of its own: the line every warning must point at.
WARNING_CALLS = {
    "stackgather": lambda: nlstack.stackgather(IMAGE, BANK, 2, FS, ONE_BASED),
    "stackscatter": lambda: nlstack.stackscatter(IMAGES, BANK, 2, FS, IMAGE.shape, ONE_BASED),
    "stackfiltergrad": lambda: nlstack.stackfiltergrad(IMAGE, IMAGES, 2, FS, ONE_BASED),
    "stackscatter_sum": lambda: nlstack.stackscatter_sum(IMAGES, BANK, 2, FS, IMAGE.shape, ONE_BASED),
    "torch stack_gather": lambda: nt.stack_gather(torch.tensor(IMAGE), torch.tensor(BANK), FS, ONE_BASED),
    "torch stack_scatter_sum": lambda: nt.stack_scatter_sum(torch.tensor(IMAGES), torch.tensor(BANK), FS,
                                                           IMAGE.shape, ONE_BASED),
    "torch StackConv": lambda: nt.StackConv(FS, BANK)(torch.tensor(IMAGE), ONE_BASED),
    "torch backward": lambda: BACKWARD(),
}
BACKWARD = None


@pytest.mark.parametrize("name", WARNING_CALLS)
def test_every_warning_points_at_the_callers_line(name):
    global BACKWARD
    BACKWARD = _torch_backward_warns()
    call = WARNING_CALLS[name]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    assert caught and all(w.category is nlstack.StackOutOfRangeWarning for w in caught)
    assert [(w.filename, w.lineno) for w in caught] == [(__file__, call.__code__.co_firstlineno)] * len(caught)


# ---------------------------------------------------------------- reentrancy

def test_a_warning_hook_may_call_the_modules_again():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = (nlstack.stackgather(IMAGE, BANK, 2, FS, ONE_BASED), nlstack.peerseek(IMAGE, [1, 1, 1], 2))
    inner, depth = [], [0]

    def hook(message, category, filename, lineno, file=None, line=None):
        # Two deep: the hook's own call warns too, and that hook calls again.
        if depth[0] == 2:
            return
        depth[0] += 1
        inner.append(nlstack.stackgather(IMAGE, BANK, 2, FS, ONE_BASED))
        inner.append(nlstack.peerseek(IMAGE, [1, 1, 1], 2))
        depth[0] -= 1

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = hook
        outer = nlstack.stackgather(IMAGE, BANK, 2, FS, ONE_BASED)
    assert len(inner) == 4
    for got in [outer] + inner[0::2]:
        assert got.tobytes("F") == expected[0].tobytes("F")
    for got in inner[1::2]:
        assert all(g.tobytes("F") == e.tobytes("F") for g, e in zip(got, expected[1]))

    def failing(*args, **kwargs):
        nlstack.peerseek(IMAGE, [1, 1, 1], 2)
        raise KeyError("from the hook")

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = failing
        with pytest.raises(KeyError, match="from the hook"):
            nlstack.stackgather(IMAGE, BANK, 2, FS, ONE_BASED)
    # The session goes on computing the same bits.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert nlstack.stackgather(IMAGE, BANK, 2, FS, ONE_BASED).tobytes("F") == expected[0].tobytes("F")


# ---------------------------------------------------------------- 2^31 pixels

M = N = 50000  # 2.5e9 pixels: only the corner tile is ever computed
CORE, REGION = 8, 16


def _huge(corner):
    """An M x N (x L) dask array of zeros (stride-0 chunks) whose last REGION x REGION pixels are `corner`,
    chunked so that the last CORE x CORE pixels are one tile."""
    tail = corner.shape[2:]
    zeros = lambda rows, cols: da.zeros((rows, cols) + tail, chunks=(rows, cols) + tail)
    top = da.concatenate([zeros(M - REGION, N - REGION), zeros(M - REGION, REGION)], axis=1)
    bottom = da.concatenate([zeros(REGION, N - REGION), da.from_array(corner, chunks=corner.shape)], axis=1)
    cut = (M - REGION, REGION - CORE, CORE)
    return da.concatenate([top, bottom], axis=0).rechunk((cut, cut) + tail)


def _numbers(local, size):
    """A REGION x REGION region's own pixel numbers as pixel numbers of the whole image."""
    local = np.asarray(local, dtype=np.int64)
    return (local % size + (M - size)) + (local // size + (N - size)) * M


def test_a_far_tile_of_more_than_2_31_pixels_numbers_its_pixels_in_the_whole_image():
    region = np.asfortranarray(RNG.integers(0, 4, (REGION, REGION)).astype(np.float64))
    table, patches = nd.peerseek(_huge(region), [1, 1, 1], 2)
    assert table.dtype == np.int64
    got = table[:, -CORE:, -CORE:].compute(scheduler="sync")
    local, local_patches = nlstack.peerseek(region, [1, 1, 1], 2)
    expected = _numbers(local, REGION).reshape((3, REGION, REGION), order="F")[:, -CORE:, -CORE:]
    assert got.min() > 2 ** 31 and np.array_equal(got, expected)
    assert np.array_equal(patches[:, -CORE:, -CORE:].compute(scheduler="sync"),
                          local_patches.reshape((-1, REGION, REGION), order="F")[:, -CORE:, -CORE:])

    # The stack convolutions read such numbers back into the tile's own.
    stack = _numbers(nlstack.to_stack(local), REGION).astype(np.float64).reshape((REGION, REGION, 3), order="F")
    out = nd.stackgather(_huge(region), BANK, 2, FS, _huge(stack), reach=2)
    expected = nlstack.stackgather(region, BANK, 2, FS, nlstack.to_stack(local))
    assert out[-CORE:, -CORE:, :].compute(scheduler="sync").tobytes("F") == \
        expected.reshape((REGION, REGION, 2), order="F")[-CORE:, -CORE:, :].tobytes("F")

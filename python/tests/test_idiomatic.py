"""The idiomatic functions give the bits of the MEX-layout functions they wrap.

Each case calls both faces on the same image (C and Fortran order, float64,
float32, uint8, colour on either axis) and compares, bit for bit, every
value after undoing the re-layout with plain NumPy: C-order pixel numbers
back to ``r + c*M``, the correlation bank mirrored into the modules' column
layout, outputs in float32 the float64 result rounded. Unfilled slots are -1
and inf, and the adjoint is the adjoint (an inner-product identity).
"""

import numpy as np
import pytest

import nlstack

rng = np.random.default_rng(11)
GREY = rng.random((19, 14))
GREY[3, 4] = GREY[8, 9]

IMAGES = {
    "float64 C": np.ascontiguousarray(GREY),
    "float64 F": np.asfortranarray(GREY),
    "float32 C": np.ascontiguousarray(GREY, dtype=np.float32),
    "uint8 C": np.ascontiguousarray(GREY * 255, dtype=np.uint8),
}


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def result_dtype(image):
    return np.float32 if image.dtype == np.float32 else np.float64


def mex_image(image):
    return np.asfortranarray(image, dtype=np.float64)


def mex_stack_of(indices, H, W):
    """C-order indices -> the modules' stack, written as the plain loops say."""
    K = indices.shape[2]
    stack = np.zeros((H * W, K), order="F")
    for r in range(H):
        for c in range(W):
            for n in range(K):
                v = indices[r, c, n]
                stack[r + c * H, n] = r + c * H if v == -1 else (v // W) + (v % W) * H
    return stack


def mex_row(kernel, i, j, n):
    """The modules' bank row of correlation weight (i, j, n): every axis mirrored, column-major."""
    kh, kw, L = kernel
    return ((L - 1 - n) * kw + (kw - 1 - j)) * kh + (kh - 1 - i)


def taps(kernel):
    return [(i, j, n) for i in range(kernel[0]) for j in range(kernel[1]) for n in range(kernel[2])]


def mex_bank_of(bank):
    mex = np.zeros((bank[:, :, :, 0].size, bank.shape[3]))
    for i, j, n in taps(bank.shape[:3]):
        mex[mex_row(bank.shape[:3], i, j, n), :] = bank[i, j, n, :]
    return mex


@pytest.mark.parametrize("name", IMAGES)
@pytest.mark.parametrize("options", [dict(patch_radius=1, search_radius=3, k=5),
                                     dict(patch_radius=(2, 1), search_radius=2, k=9, selection="nearest")])
def test_neighbours_are_peerseeks_table(name, options):
    image = IMAGES[name]
    H, W = image.shape
    found = nlstack.neighbours(image, **options)
    pr, pc = np.broadcast_to(options["patch_radius"], (2,))
    table, _, distances = nlstack.peerseek(mex_image(image), [pr, pc, (options["k"] - 1) // 2],
                                           options["search_radius"], distances=True,
                                           selection=options.get("selection", "firstfit"))
    assert found.indices.shape == (H, W, options["k"]) and found.indices.dtype == np.int64
    for r, c in [(0, 0), (H - 1, W - 1), (5, 7), (H // 2, 0)]:
        pix = r + c * H
        for s in range(options["k"]):
            v = table[s, pix]
            assert found.indices[r, c, s] == (v % H) * W + v // H
            assert same_bits(found.distances[r, c, s], np.asarray(distances[s, pix], dtype=result_dtype(image)))


def test_unfilled_slots_are_minus_one_and_inf():
    found = nlstack.neighbours(GREY, patch_radius=1, search_radius=0, k=3)
    assert (found.indices[:, :, 0] == np.arange(GREY.size).reshape(GREY.shape)).all()
    assert (found.indices[:, :, 1:] == -1).all() and np.isposinf(found.distances[:, :, 1:]).all()


def test_colour_on_any_axis_is_the_modules_colour_image():
    colour = rng.random((3, 12, 10))
    found = nlstack.neighbours(colour, channel_axis=0, patch_radius=1, search_radius=2, k=3)
    again = nlstack.neighbours(np.moveaxis(colour, 0, -1).copy(), channel_axis=-1, patch_radius=1,
                               search_radius=2, k=3)
    assert same_bits(found.indices, again.indices) and same_bits(found.distances, again.distances)
    denoised = nlstack.denoise_nl_means(colour, sigma=0.1, channel_axis=0)
    mex = nlstack.nlmeans(np.moveaxis(colour, 0, -1), 0.1)
    assert denoised.shape == colour.shape and same_bits(denoised, np.ascontiguousarray(np.moveaxis(mex, -1, 0)))


@pytest.mark.parametrize("name", IMAGES)
@pytest.mark.parametrize("kernel", [(3, 3, 5), (1, 3, 1), (5, 1, 3)])
def test_the_stack_filter_its_adjoint_and_gradient_are_the_modules(name, kernel):
    image = IMAGES[name]
    H, W = image.shape
    found = nlstack.neighbours(image, patch_radius=1, search_radius=2, k=5)
    found.indices[2, 3, 4] = -1
    bank = rng.standard_normal(kernel + (3,))
    stack, mex_bank = mex_stack_of(found.indices, H, W), mex_bank_of(bank)
    dtype = result_dtype(image)

    out = nlstack.stack_filter(image, bank, found)
    mex = nlstack.stackgather(mex_image(image), mex_bank, 3, list(kernel), stack)
    assert out.flags.c_contiguous and same_bits(out, mex.reshape((H, W, 3), order="F").astype(dtype))

    y = rng.standard_normal((H, W, 3)).astype(image.dtype if image.dtype.kind == "f" else np.float64)
    adjoint = nlstack.stack_filter_adjoint(y, bank, found.indices)
    mex_y = np.asfortranarray(y, dtype=np.float64).reshape((H * W, 3), order="F")
    mex = nlstack.stackscatter_sum(mex_y, mex_bank, 3, list(kernel), [H, W], stack)
    assert same_bits(adjoint, mex.astype(result_dtype(y)))

    gradient = nlstack.stack_filter_gradient(image, y, found, kernel_shape=kernel)
    mex = nlstack.stackfiltergrad(mex_image(image), mex_y, 3, list(kernel), stack)
    assert gradient.shape == kernel + (3,)
    assert all(same_bits(gradient[i, j, n], mex[mex_row(kernel, i, j, n)].astype(dtype)) for i, j, n in taps(kernel))

    x = rng.standard_normal((H, W))
    lhs = np.sum(nlstack.stack_filter(x, bank, found) * y)
    rhs = np.sum(x * nlstack.stack_filter_adjoint(y.astype(np.float64), bank, found))
    assert np.isclose(lhs, rhs, rtol=1e-10)


@pytest.mark.parametrize("name", IMAGES)
def test_denoise_nl_means_is_nlmeans(name):
    image = IMAGES[name]
    denoised = nlstack.denoise_nl_means(image, sigma=0.1 if image.dtype.kind == "f" else 25, search_radius=3)
    mex = nlstack.nlmeans(image, 0.1 if image.dtype.kind == "f" else 25, search_radius=3)
    want = mex.astype(np.float32) if image.dtype == np.float32 else mex
    assert denoised.flags.c_contiguous and same_bits(denoised, np.ascontiguousarray(want))


@pytest.mark.parametrize("name", IMAGES)
def test_denoise_bm3d_estimates_sigma_when_left_out(name):
    image = IMAGES[name]
    estimated = nlstack.denoise_bm3d(image, search_radius=3)
    rms = float(np.sqrt(np.mean(np.square(nlstack.noise_sigma(image)))))
    want = nlstack.bm3d(image, rms, search_radius=3)
    want = want.astype(np.float32) if image.dtype == np.float32 else want
    assert same_bits(estimated, np.ascontiguousarray(want))


@pytest.mark.parametrize("bad", [16, -2, 2 ** 40])
def test_an_index_outside_the_image_is_refused(bad):
    indices = np.zeros((4, 4, 3), dtype=np.int64)
    indices[3, 1, 2] = bad
    with pytest.raises(ValueError, match="neither -1 nor a pixel number"):
        nlstack.stack_filter(np.ones((4, 4)), np.ones((1, 1, 3, 1)), indices)


@pytest.mark.parametrize("name", ["float64 C", "float32 C"])
@pytest.mark.parametrize("channel_axis", [None, 0])
def test_denoise_bm3d_is_bm3d(name, channel_axis):
    image = IMAGES[name] if channel_axis is None else np.stack([IMAGES[name]] * 3)
    denoised = nlstack.denoise_bm3d(image, sigma=0.1, channel_axis=channel_axis, search_radius=4)
    moved = image if channel_axis is None else np.moveaxis(image, 0, -1)
    mex = nlstack.bm3d(moved, 0.1, search_radius=4)
    mex = mex if channel_axis is None else np.moveaxis(mex, -1, 0)
    want = mex.astype(np.float32) if image.dtype == np.float32 else mex
    assert denoised.flags.c_contiguous and same_bits(denoised, np.ascontiguousarray(want))

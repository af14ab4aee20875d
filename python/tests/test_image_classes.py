"""The denoisers' image classes from Python.

A float32, uint8, uint16 or int16 image reaches the modules in its own class
and its result comes back in it, holding exactly the float64 call's bits on
the same values narrowed by the stated rule (nearest, ties away from zero,
saturated, NaN to 0; float32 to nearest even), in C and Fortran order;
noise_sigma answers in float64; an integer image with a sigma below one grey
level warns with its own category; the modules' other classes stay float64;
the Dask tiles keep the class and the whole image's bits.
"""

import warnings

import numpy as np
import pytest

import nlstack

rng = np.random.default_rng(5)
BASE = np.clip(0.5 + 0.3 * np.sin(np.arange(31 * 29).reshape(31, 29) / 7.0) + 0.15 * rng.standard_normal((31, 29)),
               -0.1, 1.1)
CLASSES = {np.float32: (1.0, 0.1), np.uint8: (255.0, 25.0), np.uint16: (65535.0, 6000.0), np.int16: (32767.0, 3000.0)}
# bm3d's thresholds follow the class's range.
DATA_RANGE = {np.float32: 1.0, np.uint8: 255.0, np.uint16: 65535.0, np.int16: 65535.0}


def narrowed(values, dtype):
    """The rule restated: the integer part, one away from zero at a half or more."""
    if dtype == np.float32:
        return values.astype(np.float32)
    info = np.iinfo(dtype)
    whole = np.trunc(values)
    rounded = np.where(np.abs(values - whole) >= 0.5, whole + np.sign(values), whole)
    return np.nan_to_num(np.clip(rounded, info.min, info.max), nan=0.0).astype(dtype)


def image_of(dtype, colour, order):
    scale, _ = CLASSES[dtype]
    base = np.stack([BASE, BASE[::-1], BASE[:, ::-1]], axis=-1) if colour else BASE
    values = base * scale if dtype == np.float32 else np.clip(np.round(base * scale), np.iinfo(dtype).min,
                                                                np.iinfo(dtype).max)
    return np.array(values.astype(dtype), order=order)


def same_bits(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("dtype", list(CLASSES))
@pytest.mark.parametrize("colour", [False, True])
@pytest.mark.parametrize("order", ["F", "C"])
def test_every_class_gives_the_float64_bits_narrowed_into_it(dtype, colour, order):
    image = image_of(dtype, colour, order)
    values = np.asfortranarray(image, dtype=np.float64)
    sigma = CLASSES[dtype][1]
    for module, options in ((nlstack.nlmeans, {}), (nlstack.bm3d, {"data_range": DATA_RANGE[dtype]})):
        got = module(image, sigma)
        assert same_bits(np.asfortranarray(got), np.asfortranarray(narrowed(module(values, sigma, **options), dtype)))
    estimated = nlstack.noise_sigma(image)
    assert same_bits(estimated, nlstack.noise_sigma(values))
    denoised = nlstack.denoise_nl_means(image, sigma=sigma, channel_axis=-1 if colour else None)
    assert denoised.dtype == dtype and denoised.flags.c_contiguous


def test_an_integer_image_with_a_sigma_below_one_grey_level_warns():
    image = image_of(np.uint8, False, "F")
    for call in (lambda: nlstack.nlmeans(image, 0.1), lambda: nlstack.bm3d(image, 0.1)):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        assert [w.category for w in caught] == [nlstack.SigmaBelowOneUnitWarning]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        nlstack.nlmeans(image_of(np.float32, False, "F"), 0.1)
        nlstack.nlmeans(image, 25)


def test_other_modules_and_classes_stay_float64():
    assert nlstack.nlmeans(BASE.astype(np.int32), 25).dtype == np.float64
    with pytest.raises(TypeError, match="image must be a real double, single, uint8, uint16 or int16 array"):
        nlstack.nlmeans(BASE.astype(np.complex64), 0.1)


@pytest.mark.parametrize("dtype", [np.float32, np.uint8])
def test_dask_tiles_keep_the_class_and_the_whole_image_bits(dtype):
    import dask.array as da
    import nlstack.dask as nd
    image = image_of(dtype, False, "C")
    sigma = CLASSES[dtype][1]
    for tiled, whole in ((nd.nlmeans(da.from_array(image, chunks=(16, 13)), sigma, search_radius=3),
                          nlstack.nlmeans(image, sigma, search_radius=3)),
                         (nd.bm3d(da.from_array(image, chunks=(16, 13)), sigma, search_radius=2, block_size=4),
                          nlstack.bm3d(image, sigma, search_radius=2, block_size=4))):
        assert tiled.dtype == dtype
        assert same_bits(np.asfortranarray(tiled.compute()), np.asfortranarray(whole))

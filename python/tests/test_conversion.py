"""The host's conversion of arrays keeps every value, whatever the layout.

For arrays drawn at random (every real dtype the host copies and a few it
leaves to NumPy, 0-d to 4-d, empty axes, C and Fortran order, strided and
reversed views, unaligned and byte-swapped buffers), the argument a module
receives is a Fortran-ordered, aligned float64 array holding exactly
NumPy's own widening of the values, with the shape kept; arrays already in
that layout are passed without a copy. The same holds for the copy that
keeps the dtype and for the C-ordered float32 copy an output is returned
in, on one thread and on many. A module called with a
converted layout gives the bits of the call on the plain Fortran array.
"""

import contextlib

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

import nlstack
from nlstack import _core
from nlstack._arrays import c_order_copy, fortran_copy, host_argument

COPIED = [np.float64, np.float32, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64,
          np.uint64]
LEFT_TO_NUMPY = [np.float16, np.dtype(">f8"), np.dtype(">i4")]


@st.composite
def laid_out(draw):
    """An array, then a view of it: transposed, strided, reversed, unaligned or as it is."""
    dtype = np.dtype(draw(st.sampled_from(COPIED + LEFT_TO_NUMPY)))
    shape = draw(hnp.array_shapes(min_dims=0, max_dims=4, min_side=0, max_side=9))
    if shape and draw(st.booleans()):  # rows over several of the copy's blocks (and threads)
        shape = (draw(st.integers(33, 100)),) + shape[1:]
    elements = hnp.from_dtype(dtype, allow_nan=True, allow_infinity=True) if dtype.kind == "f" else None
    base = draw(hnp.arrays(dtype, shape, elements=elements))
    view = draw(st.sampled_from(["as is", "fortran", "transposed", "strided", "reversed", "unaligned"]))
    if view == "fortran":
        return np.asfortranarray(base)
    if view == "transposed":
        return base.T
    if view == "strided" and base.ndim:
        step = draw(st.integers(2, 3))
        return base[(slice(None, None, step),) * base.ndim]
    if view == "reversed" and base.ndim:
        return base[(slice(None, None, -1),) + (slice(None),) * (base.ndim - 1)]
    if view == "unaligned" and base.dtype.itemsize > 1:
        raw = np.zeros(base.nbytes + 1, dtype=np.uint8)[1:]
        unaligned = raw.view(base.dtype).reshape(base.shape)
        unaligned[...] = base
        return unaligned
    return base


@contextlib.contextmanager
def on_threads(n):
    """n threads even for the small arrays drawn here."""
    previous = _core._set_minimum_work_per_thread(0)
    try:
        with nlstack.threads(n):
            yield
    finally:
        _core._set_minimum_work_per_thread(previous)


def same_bits(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes(order="F") == b.tobytes(order="F")


@settings(max_examples=300, deadline=None, database=None)
@given(laid_out(), st.sampled_from([1, 4]))
def test_a_module_receives_the_values_widened_exactly(array, threads):
    with on_threads(threads):
        kind, received = host_argument(array)
    expected = np.asarray(array, dtype=np.float64, order="F")
    with np.errstate(invalid="ignore"):
        exact = np.array_equal(expected.astype(array.dtype), array)
    if array.dtype.kind in "iu" and array.dtype.itemsize == 8 and not exact:
        assert kind == "integer"  # refused by the module: float64 cannot hold it
        return
    assert kind == "double"
    assert received.flags.f_contiguous and received.flags.aligned and received.dtype == np.float64
    assert same_bits(received, expected)
    if array.dtype == np.float64 and array.flags.f_contiguous and array.flags.aligned and array.dtype.isnative:
        assert received is array


@settings(max_examples=200, deadline=None, database=None)
@given(laid_out(), st.sampled_from([1, 4]))
def test_the_copies_to_the_own_dtype_and_to_float32_give_numpys_bits(array, threads):
    with on_threads(threads):
        copied = fortran_copy(array, array.dtype)
        rounded = c_order_copy(array, np.float32)
    assert copied.flags.f_contiguous and copied.dtype == array.dtype
    assert same_bits(copied, np.array(array, order="F", copy=True))
    with np.errstate(over="ignore"):
        assert rounded.flags.c_contiguous and same_bits(rounded, np.array(array, dtype=np.float32, copy=True))


VIEWS = {
    "C order": lambda a: np.ascontiguousarray(a),
    "float32 in C order": lambda a: np.ascontiguousarray(a, dtype=np.float32),
    "uint8 in C order": lambda a: np.ascontiguousarray(np.nan_to_num(a) * 255, dtype=np.uint8),
    "a window of a larger image": lambda a: np.pad(a, 3)[3:-3, 3:-3],
    "reversed": lambda a: a[::-1, ::-1],
    "every other column of a C-ordered image": lambda a: np.ascontiguousarray(np.repeat(a, 2, axis=1))[:, ::2],
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_a_module_call_gives_the_bits_of_numpys_fortran_copy(view):
    image = np.asfortranarray(np.random.default_rng(3).random((37, 29)))
    image[4, 5] = np.nan
    a = view(image)
    plain = np.asarray(a, dtype=np.float64, order="F")
    got = nlstack.peerseek(a, [1, 2, 3], 4, distances=True)
    want = nlstack.peerseek(plain, [1, 2, 3], 4, distances=True)
    assert all(same_bits(g, w) for g, w in zip(got, want))
    # The denoisers keep the image's class: their plain call is on the Fortran copy in that class.
    own = np.asarray(a, order="F")
    sigma = 25.0 if a.dtype == np.uint8 else 0.1
    assert same_bits(nlstack.nlmeans(a, sigma, search_radius=3), nlstack.nlmeans(own, sigma, search_radius=3))

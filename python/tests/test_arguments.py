"""Arguments as NumPy users pass them: the modules' errors as Python
exceptions (identifier, message, built-in class) for the hostile inputs of
the Octave tests, the stack warning through `warnings`, Fortran-ordered
float64 read in place, C order copied and never reinterpreted, and exact
widening of float32 and integer arrays.
"""

import warnings

import numpy as np
import pytest

import nlstack
from nlstack._arrays import host_argument

image = np.asfortranarray(np.reshape(2.0 * np.arange(16), (4, 4), order="F"))
fs = [1, 1, 4]
orientation = np.full((4, 4), 1.5707963)
bank = np.ones((9, 1))
stack = np.arange(16.0)[:, None]
images = np.ones((16, 1))

NOT_DOUBLE = ("nlstack:notRealDouble", TypeError)
TOO_FEW = ("nlstack:tooFewElements", ValueError)
NOT_INT32 = ("nlstack:notInt32", ValueError)
NEGATIVE = ("nlstack:negativeSize", ValueError)
OVERFLOW = ("nlstack:sizeOverflow", OverflowError)
ROWS = ("nlstack:wrongRowCount", ValueError)
DIMS = ("nlstack:notTwoDimensional", ValueError)
RANGE = "must be finite and within the 32-bit signed integer range"

# function, arguments, (identifier, built-in), message
BAD = [
    (nlstack.peerseek, (image, fs, True), NOT_DOUBLE, "nonlocal search window half size must be a real double array"),
    (nlstack.peerseek, (image, "abc", 1), NOT_DOUBLE, "filter size must be a real double array"),
    (nlstack.peerseek, (image, {"a": 1}, 1), NOT_DOUBLE, "filter size must be a real double array"),
    (nlstack.peerseek, (image, None, 1), NOT_DOUBLE, "filter size must be a real double array"),
    (nlstack.peerseek, (image + 1j, fs, 1), NOT_DOUBLE, "image must be a real double array"),
    (nlstack.peerseek, (image, np.array([1, 1, 2**62 + 1]), 1), NOT_DOUBLE, "filter size must be a real double array"),
    (nlstack.peerseek, (image, np.array(fs, dtype=np.longdouble), 1), NOT_DOUBLE,
     "filter size must be a real double array"),
    (nlstack.peerseek, (image, [1, 1], 1), TOO_FEW, "filter size must have at least 3 elements"),
    (nlstack.peerseek, (image, fs, []), TOO_FEW, "nonlocal search window half size must have at least 1 element"),
    (nlstack.peerseek, (image, [np.nan, 1, 1], 1), NOT_INT32, "filter size " + RANGE),
    (nlstack.peerseek, (image, fs, np.inf), NOT_INT32, "nonlocal search window half size " + RANGE),
    (nlstack.peerseek, (image, [1, 1, -1], 1), NEGATIVE,
     "filter size: the slot half-count (third element) must not be negative"),
    (nlstack.peerseek, (image, [1, -1, 1], 1), NEGATIVE,
     "filter size: the patch radii (first two elements) must both be negative or both not negative"),
    (nlstack.peerseek, (image, [40000, 40000, 0], 1), OVERFLOW,
     "filter size: P = (2*pc+1)*(2*pr+1) exceeds the 32-bit signed integer range"),
    (nlstack.tiltseek, (image, fs, orientation > 0, 1), NOT_DOUBLE,
     "image of local orientation must be a real double array"),
    (nlstack.tiltseek, (image, fs, np.ones((3, 5)), 1), TOO_FEW,
     "image of local orientation must have at least 16 elements (M*N)"),
    (nlstack.tiltseek, (image, [1, 1, 1e10], orientation, 1), NOT_INT32, "filter size " + RANGE),
    (nlstack.stackgather, (image, bank, 1, [3, 3, 1], stack > 0), NOT_DOUBLE,
     "image local neighborhood (the stack) must be a real double array"),
    (nlstack.stackgather, (image, bank, 1, [3, 3, 1], stack[:15]), TOO_FEW,
     "image local neighborhood (the stack) must have at least 16 elements (L*M*N)"),
    (nlstack.stackgather, (image, bank[:8], 1, [3, 3, 1], stack), TOO_FEW,
     "filter in vectors (the filter bank) must have at least 9 elements (B*Kl)"),
    (nlstack.stackgather, (image, bank, -1, [3, 3, 1], stack), NEGATIVE, "batch_size (B) must not be negative"),
    (nlstack.stackgather, (image, bank, 1, [2147483600, 1, 1], stack), OVERFLOW,
     "filter size: the row extent exceeds the 32-bit signed integer range"),
    (nlstack.stackscatter, (images, bank, np.nan, [3, 3, 1], [4, 4], stack), NOT_INT32, "batch size (B) " + RANGE),
    (nlstack.stackscatter, (images, bank, 1, [3, 3, 1], [4, 4j], stack), NOT_DOUBLE,
     "image size must be a real double array"),
    (nlstack.stackscatter, (images, bank, 1, [3, 3, 1], [4, -4], stack), NEGATIVE, "image size must not be negative"),
    (nlstack.stackscatter, (images[:15], bank, 1, [3, 3, 1], [4, 4], stack), TOO_FEW,
     "images in vectors must have at least 16 elements (M*N*B)"),
    (nlstack.stackscatter, (images, bank, 1, [3, 3, 1], [65536, 32768], stack), OVERFLOW,
     "image size: M*N exceeds the 32-bit signed integer range"),
    (nlstack.stackgather, (image, bank, 1, [1, 1, 3], np.reshape(np.arange(48.0), (3, 16), order="F")), ROWS,
     "image local neighborhood (the stack) must have M*N = 16 rows (it has 3); pass the neighbour table transposed"),
    (nlstack.stackscatter, (np.ones((4, 8)), np.vstack([bank, bank]), 2, [3, 3, 1], [4, 4], stack), ROWS,
     "images in vectors must have M*N = 16 rows (it has 4); pass image b as column b, in linear order "
     "(reshape(images, [], B))"),
    (nlstack.peerseek, (np.zeros((4, 4, 2, 2)), fs, 1), DIMS,
     "image has 4 dimensions; pass an M x N image or an M x N x C one"),
    (nlstack.peerseek, (np.stack([image] * 17, axis=2), fs, 1), ("nlstack:channelCount", ValueError),
     "image has 17 channels; 1 to 16 are matched together (match groups of channels separately)"),
    (nlstack.tiltseek, (image, fs, np.stack([orientation] * 2, axis=2), 1), DIMS,
     "image of local orientation has 3 dimensions; pass one angle per pixel as an M x N matrix"),
    (nlstack.stackfiltergrad, (image, np.ones((4, 8)), 2, [3, 3, 1], stack), ROWS,
     "images in vectors must have M*N = 16 rows (it has 4); pass image b as column b, in linear order "
     "(reshape(images, [], B))"),
    (nlstack.stackfiltergrad, (image, images, np.inf, [3, 3, 1], stack), NOT_INT32, "batch size (B) " + RANGE),
    (nlstack.stackfiltergrad, (image, images, 1, [2001, 2001, 1001], stack), OVERFLOW,
     "filter size: Kl = Er*Ec*L exceeds the 32-bit signed integer range"),
]


@pytest.mark.parametrize("function, arguments, expected, message", BAD)
def test_bad_arguments_raise_the_modules_errors(function, arguments, expected, message):
    identifier, builtin = expected
    with pytest.raises(nlstack.Error) as raised:
        function(*arguments)
    assert raised.value.identifier == identifier
    assert str(raised.value) == message == raised.value.message
    assert isinstance(raised.value, builtin)


def test_the_session_computes_correctly_after_errors():
    for function, arguments, _, _ in BAD:
        with pytest.raises(nlstack.Error):
            function(*arguments)
    table, patches = nlstack.peerseek(image, fs, 1)
    assert patches[:, 5].tolist() == [0, 8, 16, 2, 10, 18, 4, 12, 20]
    assert table[:, 5].tolist() == [5, 6, 9, 10, 0, 0, 0, 0, 0]
    ramp = np.reshape(np.arange(1.0, 10.0), (3, 3), order="F")
    shift = np.r_[1.0, np.zeros(8)]
    gathered = nlstack.stackgather(ramp, shift, 1, [3, 3, 1], np.arange(9.0)[:, None])
    assert gathered.reshape((3, 3), order="F").tolist() == [[5, 8, 8], [6, 9, 9], [6, 9, 9]]


def _overcommits_always():
    try:
        with open("/proc/sys/vm/overcommit_memory") as f:
            return f.read().strip() == "1"
    except OSError:
        return False


@pytest.mark.skipif(_overcommits_always(), reason="this kernel grants any allocation (vm.overcommit_memory = 1)")
def test_out_of_memory_is_a_memory_error():
    # K x MN doubles that no machine has: 2*10^8 + 1 slots per pixel of a 40 x 40 image.
    with pytest.raises(MemoryError) as raised:
        nlstack.peerseek(np.zeros((40, 40)), [0, 0, 1e8], 0)
    assert raised.value.identifier == "nlstack:outOfMemory"


def test_a_one_based_stack_warns_once_and_computes_by_the_clamp_rule():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        one_based = nlstack.stackgather(image, 1, 1, [1, 1, 1], stack + 1)
    assert len(caught) == 1 and caught[0].category is nlstack.StackOutOfRangeWarning
    assert issubclass(nlstack.StackOutOfRangeWarning, RuntimeWarning)
    assert str(caught[0].message) == (
        "image local neighborhood (the stack) holds 1 value outside the pixel indices 0 .. 15 (the first is 16, at "
        "row 16, column 1); stacks are 0-based, and such a value samples a clamped position")
    assert caught[0].filename == __file__  # points at the caller's line
    clamped = np.r_[np.arange(1.0, 16.0), 12.0][:, None]
    assert np.array_equal(one_based, nlstack.stackgather(image, 1, 1, [1, 1, 1], clamped))


def test_the_warning_made_an_error_stops_the_call():
    with warnings.catch_warnings():
        warnings.simplefilter("error", nlstack.StackOutOfRangeWarning)
        with pytest.raises(nlstack.StackOutOfRangeWarning):
            nlstack.stackscatter(images, bank, 1, [3, 3, 1], [4, 4], -stack)


def test_fortran_float64_is_read_in_place_and_c_order_is_copied():
    fortran = np.asfortranarray(np.random.default_rng(1).random((6, 5)))
    assert host_argument(fortran)[1] is fortran
    c_order = np.ascontiguousarray(fortran)
    copied = host_argument(c_order)[1]
    assert copied is not c_order and copied.flags.f_contiguous and np.array_equal(copied, fortran)
    # Same element (r, c), same pixel: C order gives the bits of the Fortran array, not of its transpose.
    for c_input in (c_order, fortran[::1, ::-1][:, ::-1], np.ascontiguousarray(fortran.astype(">f8"))):
        assert all(np.array_equal(a, b) for a, b in
                   zip(nlstack.peerseek(c_input, [1, 1, 2], 2, distances=True),
                       nlstack.peerseek(fortran, [1, 1, 2], 2, distances=True)))


@pytest.mark.parametrize("dtype", [np.float32, np.float16, np.int8, np.uint16, np.int32, np.uint32, np.int64])
def test_narrower_classes_are_widened_exactly(dtype):
    values = np.random.default_rng(2).integers(-100, 100, (7, 9)) if np.dtype(dtype).kind == "i" else \
        np.random.default_rng(2).integers(0, 200, (7, 9))
    narrow = (values / 8).astype(dtype) if np.dtype(dtype).kind == "f" else values.astype(dtype)
    wide = np.asfortranarray(narrow, dtype=np.float64)
    assert np.array_equal(wide.astype(dtype), narrow)
    got = nlstack.peerseek(narrow, np.array([1, 1, 2], dtype=dtype), np.array(2, dtype=dtype))
    assert all(np.array_equal(a, b) for a, b in zip(got, nlstack.peerseek(wide, [1, 1, 2], 2)))


def test_outputs_are_fortran_ordered_int32_tables_and_float64():
    table, patches, distances = nlstack.peerseek(image, fs, 1, distances=True)
    assert table.dtype == np.int32 and table.shape == (9, 16) and table.flags.f_contiguous
    assert patches.dtype == distances.dtype == np.float64 and patches.flags.f_contiguous
    # Pixel (r, c) is number r + c*M: column 5 of the table is pixel (1, 1).
    assert np.ravel_multi_index((1, 1), (4, 4), order="F") == 5
    out = nlstack.stackgather(image, bank, 1, [3, 3, 1], nlstack.to_stack(table))
    assert out.shape == (16, 1) and out.flags.f_contiguous


def test_to_stack_transposes_and_fills_unfilled_slots_with_the_pixel():
    table, _, distances = nlstack.peerseek(image, fs, 1, distances=True)
    plain = nlstack.to_stack(table)
    assert plain.dtype == np.float64 and plain.flags.f_contiguous and np.array_equal(plain, table.T)
    filled = nlstack.to_stack(table, distances)
    unfilled = distances.T == 1e10
    assert unfilled.any()
    own = np.broadcast_to(np.arange(16.0)[:, None], plain.shape)
    assert np.array_equal(filled[unfilled], own[unfilled]) and np.array_equal(filled[~unfilled], plain[~unfilled])


def test_random_hostile_calls_raise_or_compute():
    # Shapes, classes and values drawn at random (small sizes, parameters that
    # are small, special or beyond 32 bits): each call returns or raises a
    # module error, and the interpreter survives them all.
    rng = np.random.default_rng(99)
    specials = [np.nan, np.inf, -np.inf, 2.0**31, -2.0**31 - 1, 1e10, -0.5, 2.9]

    def argument():
        kind = rng.integers(6)
        if kind == 0:
            return float(rng.choice(specials + [0, 1, 2, 3]))
        if kind == 1:
            return [float(rng.choice(specials + [-1, 0, 1, 2, 3])) for _ in range(rng.integers(0, 4))]
        shape = tuple(int(d) for d in rng.integers(0, 6, rng.integers(0, 4)))
        values = rng.integers(-2, 30, shape).astype(np.float64)
        if kind == 2 and values.size:
            values.flat[rng.integers(values.size)] = rng.choice(specials)
        if kind == 3:
            return values.astype(rng.choice([np.float32, np.int16, np.complex128, np.bool_]))
        return np.ascontiguousarray(values) if kind == 4 else np.asfortranarray(values)

    functions = [(nlstack.peerseek, 3), (nlstack.tiltseek, 4), (nlstack.stackgather, 5), (nlstack.stackscatter, 6),
                 (nlstack.stackfiltergrad, 5), (nlstack.stackscatter_sum, 6)]
    outcomes = {"computed": 0, "refused": 0}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", nlstack.StackOutOfRangeWarning)
        for _ in range(3000):
            function, count = functions[rng.integers(len(functions))]
            try:
                function(*[argument() for _ in range(count)])
                outcomes["computed"] += 1
            except nlstack.Error:
                outcomes["refused"] += 1
    assert min(outcomes.values()) > 50


# The matching options as keywords: the modules' own results (checked against
# the literal stages in the unit tests), their errors, and the table alone.
@pytest.mark.parametrize("function,arguments", [
    (nlstack.peerseek, (np.arange(63.0).reshape(9, 7, order="F") % 5, [1, 1, 3], 2)),
    (nlstack.tiltseek, (np.arange(63.0).reshape(9, 7, order="F") % 5, [1, 1, 3], np.ones((9, 7)), 2)),
])
def test_matching_keywords_pass_the_modules_options(function, arguments):
    table, patches, distances = function(*arguments, distances=True)
    alone, none, same = function(*arguments, distances=True, patches=False)
    assert none is None and np.array_equal(alone, table) and np.array_equal(same, distances)
    nearest, _, nearest_distances = function(*arguments, distances=True, selection="nearest")
    # Ascending distances in every column; the first fit's leading run is not.
    assert np.all(np.diff(nearest_distances, axis=0) >= 0)
    assert np.array_equal(nearest.dtype, table.dtype) and nearest.shape == table.shape
    with pytest.raises(nlstack.Error) as raised:
        function(*arguments, selection="closest")
    assert raised.value.identifier == "nlstack:badOptionValue"


def test_colour_matching_spans_the_channels():
    rgb = np.arange(3 * 63.0).reshape(9, 7, 3, order="F") % 7
    _, patches = nlstack.peerseek(rgb, [1, 1, 3], 2)
    channels = [nlstack.peerseek(rgb[:, :, c], [1, 1, 3], 2)[1] for c in range(3)]
    assert np.array_equal(patches, np.vstack(channels))

"""Arguments as the modules' host sees them.

A real array whose values float64 holds exactly (float16, float32, float64,
integers of up to 32 bits, wider integers whose values all fit) is passed
as float64 in Fortran order: a Fortran-ordered, aligned float64 array
itself, anything else as a converted copy (the host's, on the modules'
threads), never reinterpreted. Every other
array keeps its class (complex, bool, str, object, ...) so that the module
refuses it with its own message.
"""

import numpy as np

from . import _core

# What the host's own copy reads: native floats of 4 and 8 bytes and integers.
_COPIED_KINDS = {("f", 4), ("f", 8)} | {(k, n) for k in "iu" for n in (1, 2, 4, 8)}


def fortran_copy(array, dtype=np.float64):
    """A Fortran-ordered copy of ``array`` as ``dtype``: float64, float32 or its own.

    The host's cache-blocked copy on the modules' threads; NumPy's for what
    it does not read (float16, other byte orders) and for 0-d and empty arrays.
    """
    dtype = np.dtype(dtype)
    if (array.dtype.kind, array.dtype.itemsize) not in _COPIED_KINDS or not array.dtype.isnative \
            or array.ndim == 0 or array.size == 0 or dtype not in (np.float64, np.float32, array.dtype):
        with np.errstate(over="ignore"):  # a float32 result past its range is inf, as the host's copy gives
            return np.array(array, dtype=dtype, order="F", copy=True)
    out = np.empty(array.shape, dtype=dtype, order="F")
    _core.copy_to_fortran(array, out)
    return out


def c_order_copy(array, dtype):
    """A C-ordered copy of ``array`` as ``dtype`` (the transpose of a Fortran copy of the transpose)."""
    return fortran_copy(array.T, dtype).T


def _fortran_float64(array):
    if array.dtype == np.float64 and array.dtype.isnative and array.flags.f_contiguous and array.flags.aligned:
        return array
    return fortran_copy(array)


# The image classes the denoisers take in their own class (host/image_class.h).
_IMAGE_CLASSES = {np.dtype(np.float32): "single", np.dtype(np.uint8): "uint8", np.dtype(np.uint16): "uint16",
                  np.dtype(np.int16): "int16"}


def image_argument(value):
    """(class name, ndarray) for a denoiser's image: float32, uint8, uint16 and
    int16 in their own class (Fortran order), the rest as `host_argument`."""
    array = np.asarray(value)
    name = _IMAGE_CLASSES.get(array.dtype)
    if name is None:
        return host_argument(array)
    if not (array.flags.f_contiguous and array.flags.aligned):
        array = fortran_copy(array, array.dtype)
    return name, array


def host_argument(value):
    """(class name, ndarray) for one argument of a module call."""
    array = np.asarray(value)
    kind = array.dtype.kind
    if kind == "f" and array.dtype.itemsize <= 8:
        return "double", _fortran_float64(array)
    if kind in "iu":
        widened = _fortran_float64(array)
        if array.dtype.itemsize <= 4:
            return "double", widened
        with np.errstate(all="ignore"):
            exact = np.array_equal(widened.astype(array.dtype), array)
        return ("double", widened) if exact else ("integer", array)
    if kind == "c":
        return "complex", array
    if kind == "b":
        return "logical", np.asfortranarray(array)
    if kind in "US":
        return "char", array
    if kind == "O":
        return "cell", array
    return "struct", array

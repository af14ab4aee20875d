"""Arguments as the modules' host sees them.

A real array whose values float64 holds exactly (float16, float32, float64,
integers of up to 32 bits, wider integers whose values all fit) is passed
as float64 in Fortran order: a Fortran-ordered, aligned float64 array
itself, anything else as a converted copy, never reinterpreted. Every other
array keeps its class (complex, bool, str, object, ...) so that the module
refuses it with its own message.
"""

import numpy as np


def _fortran_float64(array):
    converted = np.asarray(array, dtype=np.float64, order="F")
    if not converted.flags.aligned:
        converted = np.array(converted, dtype=np.float64, order="F", copy=True)
    return converted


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

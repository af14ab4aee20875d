"""nlstack: nonlocal patch matching, stack convolutions and denoising for NumPy.

The same module entries as nlstack's Octave and MATLAB modules, so every
check, message and bit is theirs: `peerseek`, `tiltseek` (tables and
patches), `stackgather`, `stackscatter`, `stackfiltergrad` (the
convolutions over a stack of neighbours), `nlmeans` and `bm3d` (the denoisers), with
the GIL released for the whole computation, which runs on the modules' own
threads. `nlstack.torch` holds autograd functions over them, `nlstack.dask`
runs them tile by tile on Dask arrays. docs/python.md is the reference.
"""

from . import _core
from ._errors import (ArgumentTypeError, ArgumentValueError, Error, OutOfMemoryError, SizeOverflowError,
                      SigmaBelowOneUnitWarning, StackOutOfRangeWarning, error_for, warning_for)
from ._idiomatic import (Neighbours, denoise_bm3d, denoise_nl_means, neighbours, stack_filter,
                         stack_filter_adjoint, stack_filter_gradient)
from ._modules import (bm3d, nlmeans, noise_sigma, peerseek, stackfiltergrad, stackgather, stackscatter,
                       stackscatter_sum, tiltseek, to_stack)
from ._threads import get_num_threads, set_num_threads, threads
from ._version import __version__

_core._set_hooks(warning_for, error_for)
del error_for, warning_for


def simd_level():
    """The vector instruction set calls use now: "portable", "avx2" or "avx512".

    The best this CPU has, lowered by the environment variable
    ``NLSTACK_SIMD`` (read at every call). Results are the same at every level.
    """
    return _core.active_simd_level()


__all__ = ["neighbours", "Neighbours", "stack_filter", "stack_filter_adjoint", "stack_filter_gradient",
           "denoise_nl_means", "denoise_bm3d", "nlmeans", "noise_sigma", "bm3d", "peerseek", "tiltseek", "stackgather", "stackscatter",
           "stackfiltergrad", "stackscatter_sum",
           "to_stack", "set_num_threads", "get_num_threads", "threads", "simd_level", "Error",
           "ArgumentTypeError", "ArgumentValueError", "SizeOverflowError", "OutOfMemoryError",
           "StackOutOfRangeWarning", "SigmaBelowOneUnitWarning", "__version__"]

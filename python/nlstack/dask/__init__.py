"""nlstack on Dask arrays: tile by tile, with the whole-image call's bits.

Each output block is one module call on its block of the image grown by a
halo wide enough that every value the block needs is computed from real
data, exactly as in the whole-image call; the halo stops at the true image
border, so border blocks see the border the whole image has (no padding of
Dask's own). Per-pixel outputs are 3-D dask arrays chunked like the image:
a table or patch matrix is (K, M, N), a stack or filtered stack (M, N, L),
the Fortran-order reshapes of the NumPy functions' matrices; `nlmeans`
and `bm3d` keep the image's shape. One file per module family (`matching`,
`stackconv`, `denoise`) over the tiling they share (`_tiles`).
docs/dask.md is the reference.
"""

from .denoise import bm3d, nlmeans
from .matching import peerseek, tiltseek, to_stack
from .stackconv import stack_reach, stackfiltergrad, stackgather, stackscatter

__all__ = ["peerseek", "tiltseek", "to_stack", "stack_reach", "stackgather", "stackscatter", "stackfiltergrad",
           "nlmeans", "bm3d"]

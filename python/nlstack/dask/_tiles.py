"""The tiling every `nlstack.dask` function shares: tiles grown by a halo, cut at the border.

A tile is one output block (its core) and its window, the core grown by a
halo on every side and cut at the true image border, so a border tile sees
the border the whole image has. `map_tiles` runs one module call per window
and assembles the cores; the thread setting and the parameter readers are
here too, so that every family reads sizes and threads the same way.
"""

import contextlib

import dask
import dask.array as da
import numpy as np

import nlstack

UNFILLED = 1e10
INT32_MIN = -2 ** 31


# ---------------------------------------------------------------- threads

@contextlib.contextmanager
def calls_on(n):
    """n nlstack threads for the calls this Python thread makes in the block: a
    setting of its own, so tiles running at once on other threads, and the
    process's setting, are left as they are (also when a tile raises while
    others still run)."""
    previous = nlstack._core.set_calling_thread_override(nlstack._threads._setting(n))
    try:
        yield
    finally:
        nlstack._core.set_calling_thread_override(previous)


# ---------------------------------------------------------------- parameters

def as_int(value):
    """A size, radius or count as the modules read it: truncated toward zero."""
    v = float(np.asarray(value, dtype=np.float64).ravel(order="F")[0])
    if not np.isfinite(v) or not -2 ** 31 < v < 2 ** 31:
        raise ValueError("nlstack.dask: sizes and radii must be finite and within 32 bits")
    return int(np.trunc(v))


def numbers(value, count, what):
    flat = np.asarray(value, dtype=np.float64).ravel(order="F")
    if flat.size < count:
        raise ValueError(f"nlstack.dask: {what} needs {count} elements")
    return flat[:count]


def half_size(size):
    """Half of a convolution's full size, as the modules decode it."""
    return int(np.floor(np.float32(size * 0.5)))


def image_2d(image):
    image = da.asarray(image)
    if image.ndim != 2:
        raise ValueError("nlstack.dask: the image must be a 2-D dask array")
    return image


# ---------------------------------------------------------------- tiles

class Tile:
    """One output block: its core, and its window (the core grown by the halo, cut at the border)."""

    def __init__(self, rows, cols, halo, shape):
        (self.r0, self.r1), (self.c0, self.c1) = rows, cols
        M, N = shape
        self.a, self.b = max(0, self.r0 - halo[0]), min(M, self.r1 + halo[0])
        self.c, self.d = max(0, self.c0 - halo[1]), min(N, self.c1 + halo[1])

    @property
    def window(self):
        return slice(self.a, self.b), slice(self.c, self.d)

    @property
    def core_in_window(self):
        return slice(self.r0 - self.a, self.r1 - self.a), slice(self.c0 - self.c, self.c1 - self.c)

    @property
    def core_shape(self):
        return self.r1 - self.r0, self.c1 - self.c0


def tiles(chunks, halo, shape):
    """The tiles of an image chunking, row-block major, as a nested list."""
    row_edges = np.concatenate([[0], np.cumsum(chunks[0])]).astype(int)
    col_edges = np.concatenate([[0], np.cumsum(chunks[1])]).astype(int)
    return [[Tile((row_edges[i], row_edges[i + 1]), (col_edges[j], col_edges[j + 1]), halo, shape)
             for j in range(len(chunks[1]))] for i in range(len(chunks[0]))]


def window_of(array, tile):
    """The tile's window of a dask array (image-shaped in its first two axes), one chunk."""
    piece = array[tile.window]
    return piece.rechunk(piece.shape)


def assemble(blocks, pixels_last):
    """One dask array from a nested list (rows of tiles) of per-tile arrays.

    With ``pixels_last`` the tiles are (..., rows, cols), else (rows, cols, ...).
    """
    depth = blocks[0][0].ndim - 2
    if pixels_last or depth == 0:
        return da.block(blocks)  # the innermost list joins along the last axis, the next along the one before
    return da.block(_wrap(blocks, depth))


def _wrap(blocks, depth):
    """Each tile nested ``depth`` lists deeper, so that rows and columns join along axes 0 and 1."""
    def nest(piece):
        for _ in range(depth):
            piece = [piece]
        return piece
    return [[nest(piece) for piece in row] for row in blocks]


def map_tiles(compute, windowed, args, chunks, halo, shape, outputs, *, pixels_last=False):
    """Dask arrays of ``compute``'s outputs, one call per tile.

    ``compute(*windows, tile, *args)`` gets each array of ``windowed`` cut to
    the tile's window (one chunk) and returns a tuple, one array per entry
    of ``outputs``, a list of ``(extra_axes, dtype)``: a tile's output is
    shaped ``core + extra_axes``, or ``extra_axes + core`` with ``pixels_last``.
    """
    results = [[] for _ in outputs]
    for row in tiles(chunks, halo, shape):
        parts = [[] for _ in outputs]
        for tile in row:
            call = dask.delayed(compute, pure=True, nout=len(outputs))(
                *(window_of(a, tile) for a in windowed), tile, *args)
            for k, (extra, dtype) in enumerate(outputs):
                piece_shape = tuple(extra) + tile.core_shape if pixels_last else tile.core_shape + tuple(extra)
                parts[k].append(da.from_delayed(call[k], piece_shape, dtype))
        for k in range(len(outputs)):
            results[k].append(parts[k])
    return tuple(assemble(r, pixels_last) for r in results)

"""The search on Dask arrays: `peerseek` tile by tile, `tiltseek` on one chunk, and their stacks."""

import dask
import dask.array as da
import numpy as np

import nlstack

from ._tiles import UNFILLED, as_int, calls_on, image_2d, map_tiles, numbers


def _match_tile(window, tile, shape, filter_size, search_radius, threads, keep):
    M = shape[0]
    with calls_on(threads):
        table, patches, distances = nlstack.peerseek(window, filter_size, search_radius, distances=True)
    Mw, Nw = window.shape
    rows, cols = tile.core_in_window
    core = (slice(None), rows, cols)
    table = table.reshape((-1, Mw, Nw), order="F")[core].astype(np.int64)
    distances = distances.reshape((-1, Mw, Nw), order="F")[core]
    # Tile numbers back to image numbers; a slot never filled holds 0, as in the whole image.
    pixel_numbers = (table % Mw + tile.a) + (table // Mw + tile.c) * M
    pixel_numbers[distances == UNFILLED] = 0
    outputs = [pixel_numbers.astype(keep["dtype"])]
    if keep["patches"]:
        outputs.append(np.ascontiguousarray(patches.reshape((-1, Mw, Nw), order="F")[core]))
    if keep["distances"]:
        outputs.append(np.ascontiguousarray(distances))
    return tuple(outputs)


def peerseek(image, filter_size, search_radius, *, distances=False, patches=True, threads=1):
    """`nlstack.peerseek` on a 2-D dask array, tile by tile, with the same bits.

    Parameters
    ----------
    image : (M, N) dask array (or array-like, made one)
    filter_size, search_radius
        As for `nlstack.peerseek`: ``[pr, pc, pk]`` and ``ws``.
    distances : bool, keyword
        Also return the distances.
    patches : bool, keyword
        Return the patches (default); False leaves them out of the result.
    threads : int, keyword
        nlstack threads of each tile's call (default 1: Dask's own threads
        and processes run the tiles in parallel).

    Returns
    -------
    table : (K, M, N) dask array of int32 (int64 when M*N >= 2^31)
        ``table[s, r, c]`` is slot s of pixel (r, c) as a pixel number of
        the whole image, ``r + c*M``; ``table.reshape(K, M*N)`` in Fortran
        order is `nlstack.peerseek`'s table.
    patches : (P, M, N) dask array of float64, unless ``patches=False``
    distances : (K, M, N) dask array of float64, with ``distances=True``

    All chunked like the image in their last two axes. Each tile is computed
    on its block grown by ``ws + pr`` rows and ``ws + pc`` columns (cut at the
    image border), so every candidate and patch sample it uses is real data.
    """
    image = image_2d(image)
    pr, pc, pk = (as_int(v) for v in numbers(filter_size, 3, "filter_size"))
    ws = as_int(search_radius)
    K, P = 2 * pk + 1, (2 * pr + 1) * (2 * pc + 1)
    M, N = image.shape
    halo = (max(0, ws) + max(0, pr), max(0, ws) + max(0, pc))
    keep = {"dtype": np.int32 if M * N < 2 ** 31 else np.int64, "patches": patches, "distances": distances}
    fs, radius = np.array(filter_size, dtype=np.float64), np.array(search_radius, dtype=np.float64)
    outputs = [((K,), keep["dtype"])] + ([((P,), np.float64)] if patches else []) + \
        ([((K,), np.float64)] if distances else [])
    return map_tiles(_match_tile, [image], ((M, N), fs, radius, threads, keep), image.chunks, halo, (M, N),
                     outputs, pixels_last=True)


def tiltseek(image, filter_size, orientation, search_radius, *, distances=False, patches=True, threads=1):
    """`nlstack.tiltseek` on a dask array: one chunk only.

    A tilted patch's sample points are computed in single precision from the
    pixel's own row and column, so a tile, whose rows and columns count
    from its own corner, rounds them differently: no tiling gives the whole
    image's bits. An image of more than one chunk is refused (ValueError);
    a single chunk is one whole-image call. Arguments and results as for
    `peerseek`, with ``orientation`` an (M, N) array.
    """
    image = image_2d(image)
    if image.numblocks != (1, 1):
        raise ValueError("nlstack.dask.tiltseek: a tile rounds its tilted sample points differently from "
                         "the whole image, so only an image of one chunk is exact; rechunk it to one chunk")
    orientation = da.asarray(orientation)
    M, N = image.shape
    fs, radius = np.array(filter_size, dtype=np.float64), np.array(search_radius, dtype=np.float64)
    pr, pc, pk = (as_int(v) for v in numbers(filter_size, 3, "filter_size"))
    K, P = 2 * pk + 1, (2 * pr + 1) * (2 * pc + 1)

    def whole(img, angles):
        with calls_on(threads):
            t, p, d = nlstack.tiltseek(img, fs, angles, radius, distances=True)
        out = [t.reshape((K, M, N), order="F")]
        if patches:
            out.append(p.reshape((P, M, N), order="F"))
        if distances:
            out.append(d.reshape((K, M, N), order="F"))
        return tuple(out)

    call = dask.delayed(whole, pure=True, nout=1 + patches + distances)(image.rechunk(image.shape),
                                                                      orientation.rechunk(orientation.shape))
    shapes = [((K, M, N), np.int32)] + ([((P, M, N), np.float64)] if patches else []) + \
        ([((K, M, N), np.float64)] if distances else [])
    return tuple(da.from_delayed(call[k], s, t) for k, (s, t) in enumerate(shapes))


def to_stack(table, distances=None):
    """The stack (M, N, K) of a (K, M, N) table, as `nlstack.to_stack`, lazily.

    With ``distances``, each slot never filled holds the pixel's own number.
    """
    table = da.asarray(table)
    K, M, N = table.shape
    stack = da.moveaxis(table, 0, -1).astype(np.float64)
    if distances is None:
        return stack
    own = (da.arange(M, chunks=table.chunks[1])[:, None] +
           da.arange(N, chunks=table.chunks[2])[None, :] * M).astype(np.float64)
    unfilled = da.moveaxis(da.asarray(distances), 0, -1) == UNFILLED
    return da.where(unfilled, own[:, :, None], stack)

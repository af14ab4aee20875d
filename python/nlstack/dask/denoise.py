"""The denoisers on Dask arrays, tile by tile: each tile's window reaches every value its core depends on."""

import dask.array as da
import numpy as np

import nlstack

from .._modules import nlmeans_settings
from ._tiles import as_int, calls_on, map_tiles


def _denoise_tile(window, tile, denoiser, sigma, options, threads, shape=None):
    """One tile's core; with ``shape`` (the whole image's) the call is told where the tile lies."""
    if shape is not None:
        options = dict(options, frame=(tile.a + 1, tile.c + 1) + tuple(shape))
    with calls_on(threads):
        out = getattr(nlstack, denoiser)(window, sigma, **options)
    out = np.reshape(out, window.shape, order="F")
    return (np.ascontiguousarray(out[tile.core_in_window]),)


def nlmeans(image, sigma=None, *, patch_radius=None, search_radius=None, h=None, selection=None, k=None,
            threads=1):
    """`nlstack.nlmeans` on a dask array, tile by tile, with the same bits.

    Parameters
    ----------
    image : (M, N) or (M, N, C) dask array
        Chunked in rows and columns as you like; the channels are taken whole.
    sigma, patch_radius, search_radius, h, selection, k
        As for `nlstack.nlmeans`.
    threads : int, keyword
        nlstack threads of each tile's call (default 1).

    Returns
    -------
    denoised : dask array of float64, the image's shape and chunks

    Each tile is computed on its block grown by ``search_radius +
    patch_radius`` rows and columns, cut at the image border: every
    candidate of a core pixel and every sample of its patches is then real
    data, and the border repeats the image's own edge, as in the whole image.

    A sigma or window-selection setting left out is chosen once, on the
    whole image (computed for that: it must fit in memory), exactly as
    `nlstack.nlmeans` chooses it; the tiles then run with it, so the result
    is the whole-image call's. Give all of sigma, ``patch_radius``,
    ``search_radius`` and ``h`` to keep the image out of memory.
    """
    image = da.asarray(image)
    if image.ndim not in (2, 3):
        raise ValueError("nlstack.dask: the image must be an (M, N) or (M, N, C) dask array")
    if image.ndim == 3:
        image = image.rechunk({2: image.shape[2]})
    C = image.shape[2] if image.ndim == 3 else 1
    nearest = selection is not None and str(selection).lower() == "nearest" or (selection is None and k is not None)
    if sigma is None or (not nearest and None in (patch_radius, search_radius, h)):
        chosen = nlmeans_settings(np.asarray(image.compute()), sigma, patch_radius=patch_radius,
                                  search_radius=search_radius, h=h, selection=selection, k=k)
        sigma = chosen["sigma"] if sigma is None else sigma
        if not nearest:
            patch_radius, search_radius, h = chosen["patch_radius"], chosen["search_radius"], chosen["h"]
    p = as_int(patch_radius) if patch_radius is not None else (1 if C >= 3 else 2)
    ws = as_int(search_radius) if search_radius is not None else 7
    halo = (max(0, ws) + max(0, p),) * 2
    options = {"patch_radius": patch_radius, "search_radius": search_radius, "h": h, "selection": selection,
               "k": k}
    options = {name: value for name, value in options.items() if value is not None}
    M, N = image.shape[:2]
    return map_tiles(_denoise_tile, [image], ("nlmeans", sigma, options, threads), image.chunks[:2], halo, (M, N),
                     [(image.shape[2:], np.float64)])[0]


def _pair(value, default):
    if value is None:
        return default
    flat = np.asarray(value, dtype=np.float64).ravel(order="F")
    return (as_int(flat[0]), as_int(flat[-1]))


def bm3d(image, sigma, *, block_size=None, step=None, group_size=None, search_radius=None, lambda_=None,
         stage=None, colour_transform=None, threads=1):
    """`nlstack.bm3d` on a dask array, tile by tile, with the same bits.

    Parameters
    ----------
    image : (M, N) or (M, N, C) dask array
        Chunked in rows and columns as you like; the channels are taken whole.
    sigma, block_size, step, group_size, search_radius, lambda_, stage, colour_transform
        As for `nlstack.bm3d`.
    threads : int, keyword
        nlstack threads of each tile's call (default 1).

    Returns
    -------
    denoised : dask array of float64, the image's shape and chunks

    Each tile is computed on its block grown by ``2 (ws + B - 1)`` rows and
    columns per stage (ws the search radius, B the block size), cut at the
    image border, and told its place in the image (the ``frame`` option):
    its reference blocks, their candidates and the order of every sum are
    then the whole image's.
    """
    image = da.asarray(image)
    if image.ndim not in (2, 3):
        raise ValueError("nlstack.dask: the image must be an (M, N) or (M, N, C) dask array")
    if image.ndim == 3:
        image = image.rechunk({2: image.shape[2]})
    high = float(np.asarray(sigma, dtype=np.float64).ravel()[0]) > 40.0 / 255.0
    blocks = _pair(block_size, (12, 11) if high else (8, 8))
    radii = _pair(search_radius, (19, 19))
    hard_only = stage is not None and str(stage).lower() == "hard"
    reach = 2 * (max(0, radii[0]) + blocks[0] - 1)
    if not hard_only:
        reach += 2 * (max(0, radii[1]) + blocks[1] - 1)
    options = {"block_size": block_size, "step": step, "group_size": group_size, "search_radius": search_radius,
               "lambda_": lambda_, "stage": stage, "colour_transform": colour_transform}
    options = {name: value for name, value in options.items() if value is not None}
    M, N = image.shape[:2]
    return map_tiles(_denoise_tile, [image], ("bm3d", sigma, options, threads, (M, N)), image.chunks[:2],
                     (reach, reach), (M, N), [(image.shape[2:], np.float64)])[0]

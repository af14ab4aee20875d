"""The denoisers on Dask arrays, tile by tile: each tile's window reaches every value its core depends on."""

import itertools

import dask
import dask.array as da
import numpy as np

import nlstack

from .._modules import nlmeans_settings
from ._tiles import as_int, calls_on, map_tiles

# The image classes the denoisers return in their own class; any other comes back float64.
_KEPT_CLASSES = (np.float32, np.uint8, np.uint16, np.int16)


def _denoised_dtype(image):
    return image.dtype if image.dtype in _KEPT_CLASSES else np.dtype(np.float64)

# The module's default radii (nlmeans/nlmeans_options.h): images, colour images, volumes.
_PATCH, _COLOUR_PATCH, _SEARCH = 2, 1, 7
_VOLUME_PATCH, _VOLUME_SEARCH = 1, 4


def _nlmeans_tile(window, *rest):
    *maps, tile, sigma, options, threads, has_sigma_map, has_mask = rest
    maps = iter(maps)
    sigma_here = next(maps) if has_sigma_map else sigma
    mask_here = next(maps) if has_mask else None
    return (_denoised(window, sigma_here, mask_here, options, threads, tile.core_in_window),)


def _denoised(window, sigma, mask, options, threads, core):
    keywords = dict(options)
    if mask is not None:
        keywords["mask"] = np.asarray(mask, dtype=bool)
    with calls_on(threads):
        out = nlstack.nlmeans(window, sigma, **keywords)
    out = np.reshape(out, window.shape, order="F")
    return np.ascontiguousarray(out[core])


def _denoise_tile(window, tile, denoiser, sigma, options, threads, shape=None):
    """One tile's core; with ``shape`` (the whole image's) the call is told where the tile lies."""
    if shape is not None:
        options = dict(options, frame=(tile.a + 1, tile.c + 1) + tuple(shape))
    with calls_on(threads):
        out = getattr(nlstack, denoiser)(window, sigma, **options)
    out = np.reshape(out, window.shape, order="F")
    return (np.ascontiguousarray(out[tile.core_in_window]),)


def _radii(value, axes, fallback):
    """One radius per axis as the module reads them: one value for every axis, or one each."""
    if value is None:
        return [fallback] * axes
    flat = np.asarray(value, dtype=np.float64).ravel(order="F")
    return [as_int(flat[0 if flat.size == 1 else min(a, flat.size - 1)]) for a in range(axes)]


def _voxel_map(value, shape):
    """A dask array of one value per voxel, or None for anything else (passed whole to every tile)."""
    if value is None or int(np.prod(shape)) <= 1 or tuple(getattr(value, "shape", np.shape(value))) != tuple(shape):
        return None
    return da.asarray(value)


def nlmeans(image, sigma=None, *, patch_radius=None, search_radius=None, h=None, selection=None, k=None,
            volume=None, noise=None, mask=None, threads=1):
    """`nlstack.nlmeans` on a dask array, tile by tile, with the same bits.

    Parameters
    ----------
    image : (M, N) or (M, N, C) dask array; with ``volume=True`` (M, N, S) or (M, N, S, C)
        Chunked in rows and columns (and slices) as you like; the channels
        are taken whole.
    sigma : number, or an array shaped like the pixels (M, N) or voxels (M, N, S)
        As for `nlstack.nlmeans`; a map is cut into windows with the image.
    patch_radius, search_radius, h, selection, k, volume, noise
        As for `nlstack.nlmeans`.
    mask : bool array shaped like the pixels or voxels, keyword
        As for `nlstack.nlmeans`, cut into windows with the image.
    threads : int, keyword
        nlstack threads of each tile's call (default 1).

    Returns
    -------
    denoised : dask array of float64, the image's shape and chunks

    Each tile is computed on its block grown by ``search_radius +
    patch_radius`` along every axis (per axis when the radii differ), cut at
    the image border: every candidate of a core voxel and every sample of
    its patches is then real data, and the border repeats the image's own
    edge, as in the whole image. A volume larger than memory runs block by
    block: store the result (``da.store``, ``to_zarr``) rather than compute it.

    On an image (no volume, mask, sigma map, Rician noise or per-axis
    radius), a sigma or window-selection setting left out is chosen once, on
    the whole image (computed for that: it must fit in memory), exactly as
    `nlstack.nlmeans` chooses it; the tiles then run with it, so the result
    is the whole-image call's. Give all of sigma, ``patch_radius``,
    ``search_radius`` and ``h`` to keep the image out of memory.
    """
    image = da.asarray(image)
    axes = 3 if volume else 2
    if image.ndim not in (axes, axes + 1):
        shapes = "(M, N, S) or (M, N, S, C)" if volume else "(M, N) or (M, N, C)"
        raise ValueError(f"nlstack.dask: the image must be an {shapes} dask array")
    if image.ndim == axes + 1:
        image = image.rechunk({axes: image.shape[axes]})
    C = image.shape[axes] if image.ndim == axes + 1 else 1
    voxels = image.shape[:axes]
    sigma_map = _voxel_map(sigma, voxels)
    mask_map = _voxel_map(mask, voxels)
    per_axis = any(np.size(r) > 1 for r in (patch_radius, search_radius) if r is not None)
    fixed = volume or per_axis or mask is not None or sigma_map is not None or \
        (noise is not None and str(noise).lower() == "rician")
    nearest = selection is not None and str(selection).lower() == "nearest" or (selection is None and k is not None)
    if not fixed and (sigma is None or (not nearest and None in (patch_radius, search_radius, h))):
        chosen = nlmeans_settings(np.asarray(image.compute()), sigma, patch_radius=patch_radius,
                                  search_radius=search_radius, h=h, selection=selection, k=k)
        sigma = chosen["sigma"] if sigma is None else sigma
        if not nearest:
            patch_radius, search_radius, h = chosen["patch_radius"], chosen["search_radius"], chosen["h"]
    p = _radii(patch_radius, axes, _VOLUME_PATCH if volume else (_COLOUR_PATCH if C >= 3 else _PATCH))
    ws = _radii(search_radius, axes, _VOLUME_SEARCH if volume else _SEARCH)
    halo = tuple(max(0, w) + max(0, r) for w, r in zip(ws, p))
    options = {"patch_radius": patch_radius, "search_radius": search_radius, "h": h, "selection": selection,
               "k": k, "volume": volume, "noise": noise}
    options = {name: value for name, value in options.items() if value is not None}
    if mask is not None and mask_map is None:
        options["mask"] = mask
    if volume:
        return _volume_tiles(image, sigma, sigma_map, mask_map, options, threads, halo)
    maps = [m for m in (sigma_map, mask_map) if m is not None]
    return map_tiles(_nlmeans_tile, [image] + maps,
                     (sigma, options, threads, sigma_map is not None, mask_map is not None), image.chunks[:2], halo,
                     voxels, [(image.shape[2:], _denoised_dtype(image))])[0]


def _volume_tiles(image, sigma, sigma_map, mask_map, options, threads, halo):
    """One call per block of the volume's chunking, on the block grown by the halo along all three axes."""
    shape = image.shape[:3]
    edges = [np.concatenate([[0], np.cumsum(c)]).astype(int) for c in image.chunks[:3]]

    def window_of(array, window):
        piece = array[window]
        return piece.rechunk(piece.shape)

    blocks = np.empty([len(c) for c in image.chunks[:3]], dtype=object)
    for index in itertools.product(*(range(len(c)) for c in image.chunks[:3])):
        core = [(edges[a][index[a]], edges[a][index[a] + 1]) for a in range(3)]
        window = tuple(slice(max(0, a0 - halo[a]), min(shape[a], a1 + halo[a])) for a, (a0, a1) in enumerate(core))
        core_in_window = tuple(slice(a0 - w.start, a1 - w.start) for (a0, a1), w in zip(core, window))
        call = dask.delayed(_denoised, pure=True)(
            window_of(image, window),
            window_of(sigma_map, window) if sigma_map is not None else sigma,
            window_of(mask_map, window) if mask_map is not None else None,
            options, threads, core_in_window)
        blocks[index] = da.from_delayed(call, tuple(a1 - a0 for a0, a1 in core) + image.shape[3:],
                                        _denoised_dtype(image))
    return da.block(_nested(blocks, image.ndim - 3))


def _nested(blocks, depth):
    """da.block's nested lists: rows, columns, slices (and the channels, whole) in the array's order."""
    def nest(piece):
        for _ in range(depth):
            piece = [piece]
        return piece
    return [[[nest(blocks[i, j, s]) for s in range(blocks.shape[2])] for j in range(blocks.shape[1])]
            for i in range(blocks.shape[0])]


def _pair(value, default):
    if value is None:
        return default
    flat = np.asarray(value, dtype=np.float64).ravel(order="F")
    return (as_int(flat[0]), as_int(flat[-1]))


def bm3d(image, sigma, *, block_size=None, step=None, group_size=None, search_radius=None, lambda_=None,
         stage=None, colour_transform=None, data_range=None, threads=1):
    """`nlstack.bm3d` on a dask array, tile by tile, with the same bits.

    Parameters
    ----------
    image : (M, N) or (M, N, C) dask array
        Chunked in rows and columns as you like; the channels are taken whole.
    sigma, block_size, step, group_size, search_radius, lambda_, stage, colour_transform, data_range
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
    # An integer image's own range only makes the profile switch later: the
    # switch at range 1 never gives a smaller halo than the call's.
    high = float(np.asarray(sigma, dtype=np.float64).ravel()[0]) > 40.0 / 255.0 * (
        1.0 if data_range is None else float(data_range))
    blocks = _pair(block_size, (12, 11) if high else (8, 8))
    radii = _pair(search_radius, (19, 19))
    hard_only = stage is not None and str(stage).lower() == "hard"
    reach = 2 * (max(0, radii[0]) + blocks[0] - 1)
    if not hard_only:
        reach += 2 * (max(0, radii[1]) + blocks[1] - 1)
    options = {"block_size": block_size, "step": step, "group_size": group_size, "search_radius": search_radius,
               "lambda_": lambda_, "stage": stage, "colour_transform": colour_transform, "data_range": data_range}
    options = {name: value for name, value in options.items() if value is not None}
    M, N = image.shape[:2]
    return map_tiles(_denoise_tile, [image], ("bm3d", sigma, options, threads, (M, N)), image.chunks[:2],
                     (reach, reach), (M, N), [(image.shape[2:], _denoised_dtype(image))])[0]

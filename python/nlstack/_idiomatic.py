"""The modules as NumPy and scikit-image users call them.

Arrays are shaped like the image, in C order: an (H, W) image's per-pixel
results are (H, W, ...) arrays, pixel (r, c) is number ``r*W + c`` of the
image's own C-order flattening (``np.ravel_multi_index``'s default), colour
is wherever ``channel_axis`` says (as in scikit-image), options are keywords
and float32 comes back as float32. Each function only re-lays its arrays
out around one MEX-layout function of `_modules` and gives its bits (an
output in float32 is the float64 result rounded to nearest).
"""

from collections import namedtuple

import numpy as np

from . import _core, _modules
from ._arrays import c_order_copy, fortran_copy

UNFILLED_INDEX = -1

Neighbours = namedtuple("Neighbours", ["indices", "distances"])
Neighbours.__doc__ = """Each pixel's K neighbours: ``indices`` (H, W, K) int64, ``distances`` (H, W, K).

An index is a pixel number of the image's C-order flattening,
``r*W + c``; a slot the search never filled holds -1 and distance inf.
"""


def _float_dtype(image):
    """The dtype results come back in: float32 for float32, else float64."""
    return np.dtype(np.float32) if np.asarray(image).dtype == np.float32 else np.dtype(np.float64)


def _channels_last(image, channel_axis):
    image = np.asarray(image)
    if channel_axis is None:
        return image
    return np.moveaxis(image, channel_axis, -1)


def _odd(value, what):
    value = int(value)
    if value < 1 or value % 2 == 0:
        raise ValueError(f"nlstack: {what} must be odd and positive, not {value}")
    return value


def _pair(value):
    """A radius for rows and columns: one number for both, or two."""
    return tuple(int(v) for v in np.broadcast_to(np.asarray(value), (2,)))


def neighbours(image, *, patch_radius=2, search_radius=7, k=9, selection="firstfit", channel_axis=None):
    """Each pixel's k most similar patches in a window around it (`peerseek`).

    Parameters
    ----------
    image : (H, W) array, or (H, W, C) with ``channel_axis``
        Any real dtype and layout; up to 16 channels, a patch spanning all.
    patch_radius : int or (int, int), keyword
        Patches of (2 pr + 1) x (2 pc + 1) pixels (rows, columns).
    search_radius : int, keyword
        Candidates within this many rows and columns, clamped into the image.
    k : int, keyword
        Neighbours per pixel, odd (the module keeps 2 pk + 1 slots).
    selection : {"firstfit", "nearest"}, keyword
        As for `peerseek`.
    channel_axis : int or None, keyword
        The axis of the channels, as in scikit-image; None: a grey image.

    Returns
    -------
    Neighbours(indices, distances)
        ``indices`` (H, W, k) int64 into ``image.reshape(H*W)`` (C order);
        -1 where a slot was never filled. ``distances`` (H, W, k), float32
        for a float32 image, else float64: each slot's single-precision
        patch distance; inf where the slot was never filled.

    Examples
    --------
    >>> found = nlstack.neighbours(image, patch_radius=2, search_radius=7, k=9)
    >>> mean = image.reshape(-1)[found.indices].mean(axis=2)   # where every slot is filled
    """
    dtype = _float_dtype(image)
    image = _channels_last(image, channel_axis)
    pr, pc = _pair(patch_radius)
    pk = (_odd(k, "k") - 1) // 2
    table, _, distances = _modules.peerseek(image, [pr, pc, pk], search_radius, distances=True, selection=selection,
                                            patches=False)
    H, W = image.shape[:2]
    return _neighbours_of(table, distances, H, W, dtype)


def _neighbours_of(table, distances, H, W, dtype):
    """The (H, W, K) C-order face of a (K, H*W) Fortran table and its distances."""
    K = table.shape[0]
    per_pixel = np.moveaxis(table.reshape((K, H, W), order="F"), 0, -1)     # [r, c, s], a view
    columns, rows = np.divmod(per_pixel.astype(np.int64), H)
    indices = rows * W + columns
    far = np.moveaxis(distances.reshape((K, H, W), order="F"), 0, -1)
    unfilled = far == 1e10
    indices[unfilled] = UNFILLED_INDEX
    far = c_order_copy(far, dtype)
    far[unfilled] = np.inf
    return Neighbours(np.ascontiguousarray(indices), far)


def _stack_of(found, H, W):
    """The modules' stack (H*W x K, float64, Fortran) of (H, W, K) C-order indices; -1 -> the pixel itself."""
    indices = np.asarray(found.indices if isinstance(found, Neighbours) else found)
    if indices.ndim != 3 or indices.shape[:2] != (H, W):
        raise ValueError(f"nlstack: the neighbours must be an ({H}, {W}, K) array of indices, not {indices.shape}")
    return _core.stack_from_indices(indices)


def _mex_bank(bank):
    """A correlation bank (kh, kw, L, B) as the modules' (Kl, B): every axis mirrored, Fortran order."""
    bank = np.asarray(bank)
    if bank.ndim != 4:
        raise ValueError(f"nlstack: the bank must be a (kh, kw, L, B) array, not {bank.shape}")
    kh, kw, L, B = bank.shape
    for size, what in ((kh, "kh"), (kw, "kw"), (L, "L")):
        _odd(size, f"the bank's {what}")
    flipped = bank[::-1, ::-1, ::-1, :]
    return np.asarray(flipped, dtype=np.float64).reshape((kh * kw * L, B), order="F"), [kh, kw, L], B


def _correlation_bank(mex, shape):
    """The inverse of `_mex_bank`: (Kl, B) -> (kh, kw, L, B)."""
    return mex.reshape(shape, order="F")[::-1, ::-1, ::-1, :]


def _image_2d(image, what="image"):
    image = np.asarray(image)
    if image.ndim != 2:
        raise ValueError(f"nlstack: the {what} must be (H, W), not {image.shape}; filter each channel in turn")
    return image


def stack_filter(image, bank, neighbours):
    """Filter an image over its pixels' neighbours with a bank of B kernels (`stackgather`).

    Parameters
    ----------
    image : (H, W) array
    bank : (kh, kw, L, B) array
        Kernel b's weight ``bank[i, j, n, b]`` multiplies the sample at row
        offset ``i - kh//2`` and column offset ``j - kw//2`` from neighbour
        n (a correlation, as in ``torch.nn.functional.conv2d``); kh, kw and
        L odd, L at most K.
    neighbours : Neighbours or (H, W, K) array of C-order indices
        A -1 index stands for the pixel itself.

    Returns
    -------
    out : (H, W, B) ndarray, float32 for a float32 image, else float64

    Samples past the border are clamped (rows and columns separately). The
    sum runs over neighbours, row offsets, column offsets, ascending, in
    float64 (docs/modules.md).
    """
    image = _image_2d(image)
    H, W = image.shape
    mex, size, B = _mex_bank(bank)
    out = _modules.stackgather(image, mex, B, size, _stack_of(neighbours, H, W))
    return c_order_copy(out.reshape((H, W, B), order="F"), _float_dtype(image))


def stack_filter_adjoint(images, bank, neighbours):
    """The adjoint of `stack_filter` in its image: sum over b of kernel b's transpose (`stackscatter_sum`).

    Parameters
    ----------
    images : (H, W, B) array
    bank, neighbours
        As for `stack_filter`.

    Returns
    -------
    image : (H, W) ndarray, float32 for float32 images, else float64
        ``<stack_filter(x, bank, nb), images> == <x, stack_filter_adjoint(images, bank, nb)>``.
    """
    images = np.asarray(images)
    if images.ndim != 3:
        raise ValueError(f"nlstack: the images must be (H, W, B), not {images.shape}")
    H, W, B = images.shape
    mex, size, _ = _mex_bank(bank)
    out = _modules.stackscatter_sum(_fortran_pixels(images), mex, B, size, [H, W], _stack_of(neighbours, H, W))
    return c_order_copy(out, _float_dtype(images))


def _fortran_pixels(images):
    """(H, W, B) -> the modules' (H*W, B) float64: column b is image b in Fortran pixel order."""
    H, W, B = images.shape
    return fortran_copy(images).reshape((H * W, B), order="F")


def stack_filter_gradient(image, grad_output, neighbours, *, kernel_shape):
    """The gradient of ``sum(grad_output * stack_filter(image, bank, neighbours))`` in the bank (`stackfiltergrad`).

    Parameters
    ----------
    image : (H, W) array
    grad_output : (H, W, B) array
    neighbours
        As for `stack_filter`.
    kernel_shape : (kh, kw, L), keyword
        The bank's first three axes.

    Returns
    -------
    grad_bank : (kh, kw, L, B) ndarray, float32 for a float32 image, else float64
        Each element summed over the pixels in ascending Fortran order.
    """
    image = _image_2d(image)
    grad_output = np.asarray(grad_output)
    H, W = image.shape
    if grad_output.shape[:2] != (H, W) or grad_output.ndim != 3:
        raise ValueError(f"nlstack: grad_output must be ({H}, {W}, B), not {grad_output.shape}")
    kh, kw, L = (_odd(v, "each kernel size") for v in kernel_shape)
    B = grad_output.shape[2]
    G = _modules.stackfiltergrad(image, _fortran_pixels(grad_output), B, [kh, kw, L], _stack_of(neighbours, H, W))
    return c_order_copy(_correlation_bank(G, (kh, kw, L, B)), _float_dtype(image))


def denoise_nl_means(image, *, sigma=None, channel_axis=None, **options):
    """Nonlocal-means denoising in scikit-image's conventions (`nlmeans`).

    Parameters
    ----------
    image : (H, W) array, or with a channel axis
    sigma : float or (C,) array, keyword
        The noise's standard deviation (one per channel), in the image's own
        units; estimated (`noise_sigma`) when left out.
    channel_axis : int or None, keyword
        The axis of the channels (up to 16), as in scikit-image.
    **options
        `nlmeans`'s keywords: ``patch_radius``, ``search_radius``, ``h``,
        ``selection``, ``k``, ``return_settings`` (and any it gains).

    Returns
    -------
    denoised : ndarray of the image's shape, C order; the image's dtype for
        float32, uint8, uint16 and int16 (rounded to nearest, integers
        saturated), else float64.
    settings : dict, with ``return_settings=True``, as `nlmeans` gives it.
    """
    original = np.asarray(image)
    moved = _channels_last(original, channel_axis)
    out = _modules.nlmeans(moved, sigma, **options)
    if options.get("return_settings"):
        out, settings = out
        return _shaped_like_input(original, moved, out, channel_axis), settings
    return _shaped_like_input(original, moved, out, channel_axis)


def denoise_bm3d(image, *, sigma=None, channel_axis=None, **options):
    """Block matching and collaborative 3-D filtering in scikit-image's conventions (`bm3d`).

    Parameters
    ----------
    image : (H, W) array, or with a channel axis
    sigma : float, keyword
        The noise's standard deviation, in the image's own units; when left
        out, the root mean square of `noise_sigma`'s per-channel estimates.
    channel_axis : int or None, keyword
        The axis of the channels (up to 16; three go to opponent colours), as
        in scikit-image.
    **options
        `bm3d`'s keywords: ``block_size``, ``step``, ``group_size``,
        ``search_radius``, ``lambda_``, ``stage``, ``colour_transform``,
        ``data_range``.

    Returns
    -------
    denoised : ndarray of the image's shape, C order; the image's dtype for
        float32, uint8, uint16 and int16 (rounded to nearest, integers
        saturated), else float64.
    """
    original = np.asarray(image)
    moved = _channels_last(original, channel_axis)
    if sigma is None:
        sigma = float(np.sqrt(np.mean(np.square(_modules.noise_sigma(moved)))))
    out = _modules.bm3d(moved, sigma, **options)
    return _shaped_like_input(original, moved, out, channel_axis)


def _shaped_like_input(original, moved, out, channel_axis):
    """The module's Fortran-ordered output in the caller's layout and float dtype."""
    dtype = np.float32 if original.dtype == np.float32 else out.dtype
    out = out.reshape(moved.shape, order="F")
    return c_order_copy(out if channel_axis is None else np.moveaxis(out, -1, channel_axis), dtype)

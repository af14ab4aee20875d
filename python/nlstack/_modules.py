"""The eight modules, called through the same entries as in Octave and MATLAB.

Layout, as in Octave: an image is an (M, N) array whose pixel (r, c) has the
0-based number ``r + c*M`` (``np.ravel_multi_index((r, c), (M, N),
order="F")``); per-pixel outputs have one row (tables, patches) or one
column (stacks, filtered images) per pixel in that order. Every output is
Fortran-ordered; tables are int32, everything else float64.
"""

import os
import sys

import numpy as np

from . import _core
from ._arrays import host_argument, image_argument

_PACKAGE = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _internal(filename):
    """Whether a frame runs this package's code or torch's (autograd calls nlstack.torch's functions)."""
    torch = sys.modules.get("torch")
    return filename.startswith(_PACKAGE) or (
        torch is not None and filename.startswith(os.path.dirname(torch.__file__) + os.sep))


def _warning_level():
    """The warnings' stack level for the caller's call into _core (level 1): the first frame outside the
    package and torch, the user's call, however many autograd frames nlstack.torch's calls run under."""
    frame, level = sys._getframe(1), 1
    while frame is not None and _internal(frame.f_code.co_filename):
        frame, level = frame.f_back, level + 1
    return level


def _call(name, nlhs, arguments, table_first=False):
    return _core.call(name, nlhs, [host_argument(a) for a in arguments], _warning_level(), table_first)


def _denoiser_call(name, nlhs, arguments):
    """A denoiser's call: its image (the first argument) keeps its class, and so does the result."""
    shaped = [image_argument(arguments[0])] + [host_argument(a) for a in arguments[1:]]
    return _core.call(name, nlhs, shaped, _warning_level(), False)


_ARRAYS = """
    Arguments may be NumPy arrays, nested lists or Python numbers. float32
    and integer arrays are widened to float64 exactly; a Fortran-ordered
    float64 array is read in place, any other is copied (never
    reinterpreted). A scalar is a 1 x 1 array, a 1-D array one row.
"""

_RAISES = """
    Raises
    ------
    nlstack.ArgumentTypeError (TypeError)
        An argument that is complex, boolean, a string, an object array or an
        integer array float64 cannot hold exactly (``nlstack:notRealDouble``).
    nlstack.ArgumentValueError (ValueError)
        Too few elements, a parameter that is NaN, infinite or beyond 32 bits,
        a negative size, an image of more than two dimensions, a stack or
        images matrix without one row per pixel (``nlstack:tooFewElements``,
        ``nlstack:notInt32``, ``nlstack:negativeSize``,
        ``nlstack:notTwoDimensional``, ``nlstack:wrongRowCount``).
    nlstack.SizeOverflowError (OverflowError)
        A derived size beyond 32 bits (``nlstack:sizeOverflow``).
    nlstack.OutOfMemoryError (MemoryError)
        An output that cannot be allocated (``nlstack:outOfMemory``).

    Each carries ``.identifier`` and the module's message (docs/python.md
    lists them all).
"""


def _match(name, arguments, distances, selection, patches):
    # Only options that differ from the defaults are passed, so a default
    # call is the modules' plain call.
    options = []
    if selection != "firstfit":
        options += ["Selection", selection]
    if not patches:
        options += ["Patches", 0.0]
    nlhs = 3 if distances else 2 if patches else 1
    outputs = tuple(_call(name, nlhs, tuple(arguments) + tuple(options), table_first=True))
    if patches:
        return outputs
    return (outputs[0], None) + outputs[2:]


def peerseek(image, filter_size, search_radius, *, distances=False, selection="firstfit", patches=True):
    return _match("peerseek", (image, filter_size, search_radius), distances, selection, patches)


def tiltseek(image, filter_size, orientation, search_radius, *, distances=False, selection="firstfit",
             patches=True):
    return _match("tiltseek", (image, filter_size, orientation, search_radius), distances, selection, patches)


def stackgather(image, bank, batch_size, filter_size, stack):
    return _call("stackgather", 1, (image, bank, batch_size, filter_size, stack))[0]


def stackscatter(images, bank, batch_size, filter_size, image_size, stack):
    return _call("stackscatter", 1, (images, bank, batch_size, filter_size, image_size, stack))[0]


def stackfiltergrad(image, images, batch_size, filter_size, stack):
    return _call("stackfiltergrad", 1, (image, images, batch_size, filter_size, stack))[0]


def _nlmeans_arguments(image, sigma, options):
    pairs = []
    for name, key in (("PatchRadius", "patch_radius"), ("SearchRadius", "search_radius"), ("h", "h"),
                      ("Selection", "selection"), ("K", "k"), ("Volume", "volume"), ("Noise", "noise"),
                      ("Mask", "mask")):
        if options.get(key) is not None:
            pairs += [name, options[key]]
    return (image, *(() if sigma is None else (sigma,)), *pairs)


def _settings_of(row):
    row = row.ravel()
    return {"patch_radius": int(row[0]), "search_radius": int(row[1]), "h": float(row[2]), "sigma": row[3:].copy()}


def nlmeans(image, sigma=None, *, patch_radius=None, search_radius=None, h=None, selection=None, k=None,
            volume=None, noise=None, mask=None, return_settings=False):
    options = {"patch_radius": patch_radius, "search_radius": search_radius, "h": h, "selection": selection, "k": k,
               "volume": volume, "noise": noise, "mask": mask}
    outputs = _denoiser_call("nlmeans", 2 if return_settings else 1, _nlmeans_arguments(image, sigma, options))
    return (outputs[0], _settings_of(outputs[1])) if return_settings else outputs[0]


def nlmeans_settings(image, sigma=None, **options):
    """The settings `nlmeans` would use (its ``return_settings``), without denoising."""
    return _settings_of(_denoiser_call("nlmeans_settings", 1, _nlmeans_arguments(image, sigma, options))[0])


def noise_sigma(image):
    return _denoiser_call("noise_sigma", 1, (image,))[0].ravel()


def bm3d(image, sigma, *, block_size=None, step=None, group_size=None, search_radius=None, lambda_=None,
         stage=None, colour_transform=None, frame=None, data_range=None):
    options = []
    for name, value in (("BlockSize", block_size), ("Step", step), ("GroupSize", group_size),
                        ("SearchRadius", search_radius), ("Lambda", lambda_), ("Stage", stage),
                        ("ColourTransform", colour_transform), ("Frame", frame), ("DataRange", data_range)):
        if value is not None:
            options += [name, value]
    return _denoiser_call("bm3d", 1, (image, sigma, *options))[0]


def stackscatter_sum(images, bank, batch_size, filter_size, image_size, stack):
    """`stackscatter` with its kernel columns summed: an (M, N) image.

    Each pixel's B values are added onto 0.0 in ascending kernel order, in
    C++, so the result is the same to the last bit for every thread count
    and vector level (it is the image gradient of `stackgather`).
    Arguments as for `stackscatter`; ``image_size`` gives (M, N).
    """
    arguments = [host_argument(a) for a in (images, bank, batch_size, filter_size, image_size, stack)]
    summed = _core.scatter_sum(arguments, _warning_level())
    # The module has accepted the size: two finite values within 32 bits, truncated.
    M, N = (int(v) for v in arguments[4][1].ravel(order="F")[:2])
    return summed.reshape((M, N), order="F")


def to_stack(table, distances=None):
    """The stack neighbourhood (M*N x K, float64) of a neighbour table.

    Parameters
    ----------
    table : (K, M*N) array
        A table of `peerseek` or `tiltseek`.
    distances : (K, M*N) array, optional
        Its distances: each slot never filled (distance exactly 1e10) then
        holds the pixel's own number instead of 0 (which is pixel (0, 0)),
        so that a stack average does not pull in the top-left corner.

    Returns
    -------
    stack : (M*N, K) ndarray of float64, Fortran-ordered
        Row ``pix`` holds pixel ``pix``'s K neighbours, as the convolution
        modules read them.
    """
    stack = np.asfortranarray(np.asarray(table).T, dtype=np.float64)
    if distances is not None:
        unfilled = np.asarray(distances).T == 1e10
        own = np.broadcast_to(np.arange(stack.shape[0], dtype=np.float64)[:, None], stack.shape)
        stack[unfilled] = own[unfilled]
    return stack


peerseek.__doc__ = """Axis-aligned patch matching: each pixel's K most similar patches, as found.

    Parameters
    ----------
    image : (M, N) or (M, N, C) array
        The image; pixel (r, c) is number ``r + c*M``. With C channels (up to
        16) a patch holds channel 0's block, then channel 1's, and so on.
    filter_size : 3 numbers
        ``[pr, pc, pk]``: patch row and column radius, slot half-count; the
        patch is (2 pr + 1) x (2 pc + 1), P = (2 pr + 1)(2 pc + 1),
        K = 2 pk + 1.
    search_radius : number
        ``ws``: candidates in the (2 ws + 1) x (2 ws + 1) window around each
        pixel, clamped into the image.
    distances : bool, keyword
        Also return the distances of the slots.
    selection : {"firstfit", "nearest"}, keyword
        ``"firstfit"`` (default): each candidate, in scan order, takes the
        first slot whose distance is strictly larger. ``"nearest"``: the K
        candidates of smallest distance, ascending, ties in scan order, the
        pixel itself first among distance 0.
    patches : bool, keyword
        ``False``: the patch matrix is not returned (None in its place), and
        `peerseek` with first fit never builds it where it searches from the
        image.

    Returns
    -------
    table : (K, M*N) ndarray of int32
        Column ``pix`` holds pixel ``pix``'s K slots, each a 0-based pixel
        number (the modules' values, exact); unfilled slots hold 0.
    patches : (P, M*N) ndarray of float64, or None with ``patches=False``
        Column ``pix`` is pixel ``pix``'s patch, row offset outer.
    distances : (K, M*N) ndarray of float64, only with ``distances=True``
        The single-precision distance of each slot's pixel; exactly 1e10 for
        a slot never filled.
""" + _ARRAYS + _RAISES + """
    Examples
    --------
    >>> image = np.arange(16.0).reshape(4, 4, order="F")
    >>> table, patches = nlstack.peerseek(image, [1, 1, 1], 1)
    >>> table.shape, table.dtype, patches.shape
    ((3, 16), dtype('int32'), (9, 16))
    >>> stack = nlstack.to_stack(table)                     # (16, 3), for stackgather
"""

tiltseek.__doc__ = """Orientation-steered patch matching: `peerseek` with each patch turned.

    Parameters
    ----------
    image : (M, N) array
    filter_size : 3 numbers
        ``[pr, pc, pk]`` as for `peerseek`.
    orientation : (M, N) array
        One angle per pixel in radians, in the image's pixel order (only its
        element count matters); 1.5707963 gives the axis-aligned grid.
    search_radius : number
    distances, selection, patches : keywords, as for `peerseek`

    Returns
    -------
    table, patches[, distances]
        As for `peerseek`; patches are bilinear samples in single precision,
        stored as float64.
""" + _ARRAYS + _RAISES

stackgather.__doc__ = """Stack convolution of one image with a bank of B kernels.

    Parameters
    ----------
    image : (M, N) array
    bank : (Kl, B) array
        One kernel per column (only the element order matters), each an
        Er x Ec x L array in Fortran order, applied mirrored.
    batch_size : number
        B, the number of kernels.
    filter_size : 3 numbers
        ``[rows, cols, planes]``, halved and floored into half-sizes.
    stack : (M*N, L) array
        Row ``pix`` holds the 0-based pixel numbers of pixel ``pix``'s ranks
        (``nlstack.to_stack(table)``).

    Returns
    -------
    out : (M*N, B) ndarray of float64
        Column b is the image filtered by kernel b, in pixel order:
        ``out[:, b].reshape((M, N), order="F")``.

    Warns
    -----
    nlstack.StackOutOfRangeWarning
        When a stack value read is no pixel number 0 .. M*N-1 (a 1-based
        stack); the call still computes, clamping.
""" + _ARRAYS + _RAISES

stackscatter.__doc__ = """The transpose of `stackgather`, kernel by kernel.

    Parameters
    ----------
    images : (M*N, B) array
        Column b is read by kernel b (or a vector of at least M*N*B elements).
    bank, batch_size, filter_size
        As for `stackgather`.
    image_size : 2 numbers
        (M, N).
    stack : (M*N, L) array
        As for `stackgather`.

    Returns
    -------
    out : (M*N, B) ndarray of float64
        Column b is kernel b's transposed filtering of column b of `images`
        (the columns are not summed; `stackscatter_sum` sums them).

    Warns
    -----
    nlstack.StackOutOfRangeWarning
""" + _ARRAYS + _RAISES

stackfiltergrad.__doc__ = """The gradient of `stackgather` with respect to its bank.

    Parameters
    ----------
    image : (M, N) array
    images : (M*N, B) array
        Y: column b weights kernel b's output.
    batch_size, filter_size, stack
        As for `stackgather`.

    Returns
    -------
    G : (Kl, B) ndarray of float64
        ``G[w, b]`` is the derivative of ``sum(Y[:, b] * stackgather(image,
        bank, ...)[:, b])`` with respect to ``bank[w, b]``, summed over the
        pixels in ascending order.

    Warns
    -----
    nlstack.StackOutOfRangeWarning
""" + _ARRAYS + _RAISES

nlmeans.__doc__ = """Nonlocal-means denoising of a grey or colour image or volume.

    Each pixel becomes a weighted mean of the pixels in a window around it,
    each weighted by how much its patch resembles the pixel's own,
    ``w = exp(-max(d / P - 2 sigma^2, 0) / h^2)`` (d the patches' sum of
    squared differences over all channels, P the values a patch holds); the
    pixel itself weighs as much as its most similar candidate. The same bits
    on every thread count and vector level (docs/nlmeans.md).

    The patch radius, search radius and h that are not given are chosen per
    call by Stein's unbiased risk estimate over a fixed sample of the image
    (docs/nlmeans.md); ``return_settings=True`` reports them.

    Parameters
    ----------
    image : (M, N) or (M, N, C) array; with ``volume=True`` (M, N, S) or (M, N, S, C)
        Grey or colour (C <= 16 channels; patches span all channels).
    sigma : number, (C,) array or an array shaped like the voxels, optional
        The noise's standard deviation (one per channel), finite and
        positive, in the image's units; by default ``noise_sigma(image)``
        (images only). A map of one value per pixel, (M, N), or voxel,
        (M, N, S), weighs each voxel's candidates with its own sigma.
    patch_radius : int, or one int per axis, keyword
        Patches of (2r+1) x (2r+1) pixels, a whole number; chosen from 1, 2
        and 3 when not given. One radius per axis (rows, columns, slices)
        takes the 3-D path; a volume's default is 1 on every axis.
    search_radius : int, or one int per axis, keyword
        Candidates within this many rows and columns, a whole number; chosen
        from 7 and 10 when not given; a volume's default is 4 on every axis.
        Video is a volume whose slices are its frames:
        ``search_radius=(7, 7, 2), patch_radius=(2, 2, 0)``.
    h : number, keyword
        The weights' filter parameter; chosen from 0.55, 0.7, 0.85 and 1.0
        sigma when not given.
    selection : {"window", "nearest"}, keyword
        Every candidate of the window (default), or only the ``k`` of
        smallest patch distance.
    k : int, keyword
        Candidates the nearest selection keeps besides the pixel itself
        (default 31); giving it alone selects "nearest" (images only).
    volume : bool, keyword
        Read a 3-D array as an (M, N, S) grey volume (not as M x N pixels of
        S channels), a 4-D one as (M, N, S, C); patches and windows are boxes.
    noise : {"gaussian", "rician"}, keyword
        "rician" for magnitude MRI: the output is
        ``sqrt(max(weighted mean of x**2 - 2 sigma**2, 0))``, the weighted
        mean's bias removed (docs/nlmeans.md).
    mask : bool array shaped like the voxels, keyword
        Voxels outside it keep their values and are never candidates.

    Volumes, per-axis radii, masks, sigma maps and Rician noise take fixed
    settings (the defaults above, h = 0.7 sigma) and give no settings back.

    return_settings : bool, keyword
        Also return the settings used.

    Returns
    -------
    denoised : ndarray of float64, the image's shape, Fortran-ordered
    settings : dict, with ``return_settings=True``
        ``patch_radius``, ``search_radius``, ``h`` and ``sigma`` (an array
        of one value per channel) as used.

    Patches past the border repeat the edge pixel; candidates lie inside the
    image; a candidate whose patch distance is NaN or infinite weighs
    nothing.
""" + _ARRAYS + """
    Raises
    ------
    nlstack.ArgumentTypeError (TypeError)
        A non-real image or sigma (``nlstack:notRealDouble``).
    nlstack.ArgumentValueError (ValueError)
        More than three dimensions, more than 16 channels, a sigma or h that
        is not finite and positive, a sigma neither one value nor one per
        channel, a radius or k that is no whole number, a negative radius,
        an unknown selection (``nlstack:notTwoDimensional``,
        ``nlstack:channelCount``, ``nlstack:notPositive``,
        ``nlstack:sigmaShape``, ``nlstack:notInteger``,
        ``nlstack:negativeSize``, ``nlstack:badOptionValue``, ...).
    nlstack.SizeOverflowError (OverflowError)
        A padded image or nearest window beyond the modules' sizes.

    Examples
    --------
    >>> noisy = clean + 0.1 * np.random.default_rng(0).standard_normal(clean.shape)
    >>> denoised = nlstack.nlmeans(noisy, 0.1, search_radius=5)
    >>> denoised, settings = nlstack.nlmeans(noisy, return_settings=True)
"""

noise_sigma.__doc__ = """The noise level of an image, one value per channel.

    The median absolute value of the finest diagonal wavelet detail
    (Daubechies' four-tap wavelet, no border extension) over 0.6745, as
    scikit-image's ``estimate_sigma`` computes it; the same bits on every
    thread count.

    Parameters
    ----------
    image : (M, N) or (M, N, C) array

    Returns
    -------
    sigma : (C,) ndarray of float64
        In the image's units; 0 for a channel without a finite coefficient
        (an image under 4 x 4).
""" + _ARRAYS + """
    Raises
    ------
    nlstack.ArgumentTypeError (TypeError)
        A non-real image (``nlstack:notRealDouble``).
    nlstack.ArgumentValueError (ValueError)
        More than three dimensions or 16 channels.

    Examples
    --------
    >>> sigma = nlstack.noise_sigma(noisy)
"""

bm3d.__doc__ = """Block matching and collaborative 3-D filtering of a grey or colour image.

    Two stages (Dabov et al., 2007): groups of similar 8 x 8 blocks are
    transformed (2-D DCT, then Walsh-Hadamard along the group), hard
    thresholded at ``lambda_ * sigma`` and put back with weights; then the
    blocks are matched again on that basic estimate and the noisy groups are
    shrunk by the empirical Wiener gain. For three channels the opponent
    colours (Y, U, V), matched on Y; other channel counts are matched on the
    channels' mean. The same bits on every thread count, vector level and
    Dask tiling (docs/bm3d.md).

    Parameters
    ----------
    image : (M, N) or (M, N, C) array
        Grey or colour (C <= 16 channels), values in [0, 1] for the default
        thresholds.
    sigma : number
        The noise's standard deviation, finite and positive.
    block_size, step, group_size, search_radius : int or (hard, wiener), keyword
        Blocks of B x B pixels (default 8; 12 and 11 above sigma 40/255),
        references every ``step`` pixels (3; 4 and 6), groups of at most
        ``group_size`` blocks, a power of two (16, 32), candidates within
        ``search_radius`` rows and columns (19).
    lambda_ : number, keyword
        The hard threshold over sigma (2.5 for one or two channels, 2.7 for
        more; 2.8 above 40/255).
    stage : {"both", "hard"}, keyword
        Both stages (default) or the hard-threshold estimate alone.
    colour_transform : {"opponent", "none"}, keyword
        For three channels: opponent colours (default) or the channels as
        they are.
    frame : (first_row, first_column, rows, columns), keyword
        The image is that part (1-based first pixel) of a larger image whose
        reference grid and order of sums it takes; `nlstack.dask.bm3d` uses it.
    data_range : number, keyword
        The span of the image's values, to which the match thresholds and the
        40/255 profile switch (stated for an image in [0, 1]) are scaled:
        1 for float images, 255 for uint8, 65535 for uint16 and int16.

    Returns
    -------
    denoised : ndarray of float64, the image's shape, Fortran-ordered

    Blocks lie inside the image (an image smaller than a block is mirrored
    to one block and cut back); a block holding a NaN or an infinity joins
    no group, and a pixel no usable group covers keeps its value.
""" + _ARRAYS + """
    Raises
    ------
    nlstack.ArgumentTypeError (TypeError)
        A non-real image or sigma (``nlstack:notRealDouble``).
    nlstack.ArgumentValueError (ValueError)
        More than three dimensions, more than 16 channels, a sigma that is
        not finite and positive, an option out of range or unknown
        (``nlstack:notTwoDimensional``, ``nlstack:channelCount``,
        ``nlstack:notPositive``, ``nlstack:badOptionValue``,
        ``nlstack:unknownOption``, ...).

    Examples
    --------
    >>> noisy = clean + 0.1 * np.random.default_rng(0).standard_normal(clean.shape)
    >>> denoised = nlstack.bm3d(noisy, 0.1)
"""

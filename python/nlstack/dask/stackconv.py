"""The stack convolutions on Dask arrays: `stackgather` and `stackscatter` tile by tile, and
`stackfiltergrad` strip by strip, each continuing the sums of the strips before it."""

import dask
import dask.array as da
import numpy as np

import nlstack

from ._tiles import INT32_MIN, as_int, calls_on, half_size, image_2d, map_tiles, numbers, tiles, window_of


def _decode(values, M, pixels):
    """Row and column of stack values, as the modules decode them (NaN and far values: INT32_MIN).

    The modules read 32-bit pixel numbers; an image of 2^31 pixels or more,
    which only tiles can hold, has its numbers read in 64 bits.
    """
    bound = 2.0 ** 31 if pixels < 2 ** 31 else 2.0 ** 63
    v = np.asarray(values, dtype=np.float64)
    with np.errstate(invalid="ignore"):
        fits = (v > -bound - 1) & (v < bound)
    q = np.where(fits, np.trunc(np.where(fits, v, 0.0)), float(INT32_MIN))
    qc = np.floor(q / float(M))
    return (q - qc * M).astype(np.int64), qc.astype(np.int64)


def _farthest(stack_block, r0, c0, M, pixels):
    """The largest row or column distance between a block's pixels and their stack entries."""
    if stack_block.size == 0:
        return 0
    qr, qc = _decode(stack_block, M, pixels)
    h, w = stack_block.shape[:2]
    rows = np.arange(r0, r0 + h)[:, None, None]
    cols = np.arange(c0, c0 + w)[None, :, None]
    return int(max(np.abs(qr - rows).max(), np.abs(qc - cols).max()))


def _farthest_blocks(stack, M, ranks):
    def block(x, block_info=None):
        (r0, _), (c0, _), _ = block_info[0]["array-location"]
        return np.array([[_farthest(x[:, :, :ranks], r0, c0, M, M * stack.shape[1])]], dtype=np.int64)
    return stack.map_blocks(block, chunks=((1,) * stack.numblocks[0], (1,) * stack.numblocks[1]),
                            drop_axis=2, dtype=np.int64)


def stack_reach(stack, ranks=None):
    """The farthest any stack entry lies from its pixel, in rows or columns (a dask scalar).

    Entries are located as the modules decode them (column ``q // M``, row
    ``q - column*M``); only the first ``ranks`` columns count (all by
    default). A table of `peerseek` has a reach of at most its search radius.
    """
    stack = da.asarray(stack)
    stack = stack.rechunk({2: stack.shape[2]})
    M = stack.shape[0]
    ranks = stack.shape[2] if ranks is None else ranks
    return _farthest_blocks(stack, M, ranks).max()


def _local_stack(stack_window, tile, shape, hc, reach, checked):
    """A window's stack entries in the window's own pixel numbers (Mw*Nw x L, float64).

    Entries of the pixels in ``checked`` (a (rows, cols) slice of the window)
    must lie within ``reach``: then their samples, clamped in the window, are
    those of the whole image. Other pixels' entries are only brought inside,
    so that their samples land on the window's rim, which no core output reads.
    """
    M, N = shape
    Mw, Nw, L = stack_window.shape
    qr, qc = _decode(stack_window, M, M * N)
    rows = np.arange(tile.a, tile.b)[:, None, None]
    cols = np.arange(tile.c, tile.d)[None, :, None]
    far = np.maximum(np.abs(qr - rows), np.abs(qc - cols))[checked]
    if far.size and far.max() > reach:
        r, c, n = np.unravel_index(int(np.argmax(far)), far.shape)
        r += tile.a + checked[0].start
        c += tile.c + checked[1].start
        raise ValueError(f"nlstack.dask: rank {n} of pixel ({r}, {c}) lies {int(far.max())} rows or columns "
                         f"away, beyond the reach {reach} the halo was made for; pass a larger reach "
                         f"(or reach=None to measure it)")
    inside = (qc >= 0) & (qc < N)
    # An entry outside the image keeps its column (clamped no further than changes nothing),
    # so that its samples clamp at the true border as in the whole image.
    local_c = np.where(inside, np.clip(qc, tile.c, tile.d - 1), np.clip(qc, -hc - 1, N + hc)) - tile.c
    local_r = np.clip(qr, tile.a, tile.b - 1) - tile.a
    local = local_r + local_c * Mw
    if local.size and (local.min() < INT32_MIN + 1 or local.max() >= 2 ** 31):
        raise ValueError("nlstack.dask: a stack entry beyond the image does not fit a tile's numbering")
    return np.asfortranarray(local.reshape((Mw * Nw, L), order="F").astype(np.float64))


class _Filter:
    """A convolution's bank and geometry, and the halo its tiles need."""

    def __init__(self, bank, batch_size, filter_size, stack, reach):
        self.bank = np.asfortranarray(np.asarray(bank, dtype=np.float64))
        self.B = as_int(batch_size)
        self.filter_size = np.asarray(filter_size, dtype=np.float64)
        hr, hc, hn = (half_size(v) for v in numbers(filter_size, 3, "filter_size"))
        self.taps = hr >= 0 and hc >= 0 and hn >= 0
        self.hr, self.hc, self.L = max(hr, 0), max(hc, 0), 2 * hn + 1
        if stack.ndim != 3:
            raise ValueError("nlstack.dask: the stack must be an (M, N, L) dask array")
        self.ranks = min(self.L, stack.shape[2]) if self.taps else 0
        if reach is None:
            reach = int(stack_reach(stack, self.ranks).compute()) if self.ranks > 0 else 0
        self.reach = as_int(reach)
        if self.reach < 0:
            raise ValueError(f"nlstack.dask: the reach must be 0 or more, not {self.reach}")
        self.halo = (self.reach + self.hr, self.reach + self.hc) if self.taps else (0, 0)


def _gather_tile(window, stack_window, tile, shape, f, threads):
    if f.taps:
        stack = _local_stack(stack_window[:, :, :f.ranks], tile, shape, f.hc, f.reach, tile.core_in_window)
    else:
        stack = np.zeros((window.size, stack_window.shape[2]), order="F")
    with calls_on(threads):
        out = nlstack.stackgather(window, f.bank, f.B, f.filter_size, stack)
    Mw, Nw = window.shape
    return (np.ascontiguousarray(out.reshape((Mw, Nw, -1), order="F")[tile.core_in_window]),)


def stackgather(image, bank, batch_size, filter_size, stack, *, reach=None, threads=1):
    """`nlstack.stackgather` on dask arrays, tile by tile, with the same bits.

    Parameters
    ----------
    image : (M, N) dask array
    bank, batch_size, filter_size
        As for `nlstack.stackgather` (the bank a NumPy array).
    stack : (M, N, L) dask array
        ``stack[r, c, n]``: rank n of pixel (r, c), a pixel number of the whole
        image (``nlstack.dask.to_stack(table)``).
    reach : int or None, keyword
        The farthest (in rows or columns) any entry lies from its pixel: the
        search radius of the table the stack came from. None measures it
        first (a pass over the stack). A tile whose pixels have an entry
        farther than ``reach`` raises ValueError.
    threads : int, keyword
        nlstack threads of each tile's call.

    Returns
    -------
    out : (M, N, B) dask array of float64, chunked like the image
        ``out[:, :, b]`` is the image filtered by kernel b.

    Each tile is computed on its block grown by ``reach + hr`` rows and
    ``reach + hc`` columns, cut at the image border.
    """
    image = image_2d(image)
    stack = da.asarray(stack)
    f = _Filter(bank, batch_size, filter_size, stack, reach)
    M, N = image.shape
    if stack.shape[:2] != (M, N):
        raise ValueError("nlstack.dask: the stack must have one row of ranks per pixel: shape (M, N, L)")
    return map_tiles(_gather_tile, [image, stack], ((M, N), f, threads), image.chunks, f.halo, (M, N),
                     [((f.B,), np.float64)])[0]


def _scatter_tile(images_window, stack_window, tile, shape, f, threads, measured):
    if measured is not None and int(measured) > f.reach:
        raise ValueError(f"nlstack.dask: the stack reaches {int(measured)} rows or columns from a pixel, beyond "
                         f"the reach {f.reach} the halo was made for; pass a larger reach (or reach=None)")
    Mw, Nw = images_window.shape[:2]
    if f.taps:
        everything = (slice(0, Mw), slice(0, Nw))
        stack = _local_stack(stack_window[:, :, :f.ranks], tile, shape, f.hc, f.reach, everything)
    else:
        stack = np.zeros((Mw * Nw, stack_window.shape[2]), order="F")
    images = np.asfortranarray(images_window.reshape((Mw * Nw, -1), order="F"))
    with calls_on(threads):
        out = nlstack.stackscatter(images, f.bank, f.B, f.filter_size, [Mw, Nw], stack)
    return (np.ascontiguousarray(out.reshape((Mw, Nw, -1), order="F")[tile.core_in_window]),)


def stackscatter(images, bank, batch_size, filter_size, image_size, stack, *, reach=None, threads=1):
    """`nlstack.stackscatter` on dask arrays, tile by tile, with the same bits.

    Parameters
    ----------
    images : (M, N, B) dask array
        ``images[:, :, b]`` is read by kernel b.
    bank, batch_size, filter_size
        As for `nlstack.stackscatter`.
    image_size : 2 numbers
        (M, N): must be the first two dimensions of ``images``.
    stack : (M, N, L) dask array
        As for `stackgather`.
    reach, threads : keywords
        As for `stackgather`. A stated reach is checked over the whole stack
        before any tile is computed (a pixel anywhere could scatter into any
        tile); so the stack's chunks are all computed first and held until
        the tiles read them.

    Returns
    -------
    out : (M, N, B) dask array of float64, chunked like ``images``

    A pixel's output gathers the terms of every pixel within ``reach + h``
    of it; each tile is computed on its block grown by that much, where
    those terms arrive in the same ascending pixel order as in the whole
    image (a rectangle's column-major order is the image's), so the sums
    are the same to the last bit. Terms that the window's own rim would
    clamp differently land on that rim only, outside the core.
    """
    images = da.asarray(images)
    stack = da.asarray(stack)
    if images.ndim != 3:
        raise ValueError("nlstack.dask: images must be an (M, N, B) dask array")
    M, N = images.shape[:2]
    size = [as_int(v) for v in numbers(image_size, 2, "image_size")]
    if tuple(size) != (M, N):
        raise ValueError(f"nlstack.dask: image_size {tuple(size)} is not the images' (M, N) = {(M, N)}")
    if stack.shape[:2] != (M, N):
        raise ValueError("nlstack.dask: the stack must have one row of ranks per pixel: shape (M, N, L)")
    stated = reach is not None
    f = _Filter(bank, batch_size, filter_size, stack, reach)
    measured = stack_reach(stack, f.ranks) if stated and f.ranks > 0 else None
    return map_tiles(_scatter_tile, [images, stack], ((M, N), f, threads, measured), images.chunks[:2], f.halo,
                     (M, N), [((images.shape[2],), np.float64)])[0]


class _StripSums:
    """Where a strip's call continues the sums of the strips before it.

    The module adds every pixel's terms onto 0.0 and takes no starting value,
    so the sums so far enter as terms of pixels placed before all others, in
    a region of zeros left of the strip: pixel w's rank n_w samples a lone
    value, the sum so far of weight w, at the tap (dr_w, dc_w) weight w meets,
    and zeros at every other tap (the values lie 2h+1 apart, each tap box
    holding one), so its y of 1 adds exactly that sum to weight w and +0.0 to
    every other (a running sum is never -0.0, so +0.0 changes none). Every
    other pixel that is not the strip's own (the region, the halo) has y = 0
    and all ranks on a box of zeros: it adds +0.0 everywhere. One kernel per
    call, as a lone value times a y of 0 would be NaN for an infinite sum.
    """

    def __init__(self, M, h):
        self.M, (self.hr, self.hc, self.hn) = M, h
        self.Er, self.Ec, self.L = 2 * self.hr + 1, 2 * self.hc + 1, 2 * self.hn + 1
        self.Kl = self.Er * self.Ec * self.L
        per_column = (M - 1 - 2 * self.hr) // self.Er + 1 if M >= self.Er else 0
        self.fits = per_column > 0
        if self.fits:
            self.per_column = per_column
            self.width = self.Ec * (2 + -(-self.Kl // per_column))  # zero bands on both sides of the values

    def value_at(self, w):
        return self.hr + (w % self.per_column) * self.Er, self.Ec * (1 + w // self.per_column) + self.hc

    def region(self, sums, columns_after):
        """Image, stack and y of the region holding ``sums`` (Kl values), left of ``columns_after`` columns."""
        M, Kl, L = self.M, self.Kl, self.L
        image = np.zeros((M, self.width))
        zeros_at = 0 + self.hc * M                       # a box of zeros: the first band
        stack = np.full((M * self.width, L), float(zeros_at))
        y = np.zeros(M * self.width)
        for w in range(Kl):
            i, j, k = w % self.Er, (w // self.Er) % self.Ec, w // (self.Er * self.Ec)
            rank, dr, dc = L - 1 - k, self.hr - i, self.hc - j
            r, c = self.value_at(w)
            image[r, c] = sums[w]
            stack[w, rank] = (r - dr) + (c - dc) * M
            y[w] = 1.0
        return image, stack, y


def _filtergrad_strip(window, y_core, stack_core, tile, shape, f, sums, threads):
    """The sums after strip ``tile`` (full height) given the sums of all pixels before it (None: 0.0)."""
    M, N = shape
    Ww = window.shape[1]
    core_cols = tile.core_in_window[1]
    region = _StripSums(M, (f.hr, f.hc, (f.L - 1) // 2))
    stack_window = np.zeros((M, Ww, f.L))
    stack_window[:, core_cols] = stack_core[:, :, :f.L]
    local = _local_stack(stack_window, tile, shape, f.hc, f.reach, tile.core_in_window)
    local = local.reshape((M, Ww, f.L), order="F")
    # A box of zeros for the pixels that are not the strip's own: the region's first band, or a band
    # right of the window for the first strip (whose left edge is the image's).
    pad_left = region.width if sums is not None else 0
    pad_right = 0 if sums is not None else 2 * f.hc + 1
    zeros_at = f.hc * M if sums is not None else (pad_left + Ww + f.hc) * M
    local = local + pad_left * M
    own = np.zeros((M, Ww), dtype=bool)
    own[:, core_cols] = True
    local[~own] = zeros_at
    total = pad_left + Ww + pad_right
    out = np.empty((region.Kl, f.B))
    for b in range(f.B):
        image = np.zeros((M, total))
        image[:, pad_left:pad_left + Ww] = window
        stack = np.full((M, total, f.L), float(zeros_at))
        stack[:, pad_left:pad_left + Ww] = local
        y = np.zeros((M, total))
        y[:, pad_left:pad_left + Ww][own] = y_core[:, :, b].ravel()
        stack = stack.reshape((M * total, f.L), order="F")
        y = y.reshape(M * total, order="F")
        if sums is not None:
            r_image, r_stack, r_y = region.region(sums[:, b], Ww)
            image[:, :pad_left] = r_image
            stack[:M * pad_left] = r_stack
            y[:M * pad_left] = r_y
        with calls_on(threads):
            out[:, b] = nlstack.stackfiltergrad(image, y[:, None], 1, f.filter_size, np.asfortranarray(stack))[:, 0]
    return out


def stackfiltergrad(image, images, batch_size, filter_size, stack, *, reach=None, threads=0):
    """`nlstack.stackfiltergrad` on dask arrays, strip by strip, with the same bits.

    Parameters
    ----------
    image : (M, N) dask array
    images : (M, N, B) dask array
        Y: ``images[:, :, b]`` weights kernel b's output.
    batch_size, filter_size, stack, reach
        As for `stackgather`.
    threads : int, keyword
        nlstack threads of each strip's calls (default 0: every core).

    Returns
    -------
    G : (Kl, B) dask array of float64, one chunk

    Every element is one sum over all pixels in ascending order onto 0.0, as
    in the whole image: the image is taken in strips of whole columns (the
    image's column chunks at full height, grown by ``reach + hc`` columns),
    which hold consecutive pixels, one strip after another, each continuing
    the sums of the strips before it (see `_StripSums`). The strips run in
    sequence, each call on ``threads`` threads; memory is one strip's. An
    image of fewer rows than the filter's 2*hr+1, or whose first strip (the
    column chunks whose window reaches the first column) reaches the last,
    runs as one call.
    """
    image = image_2d(image)
    images = da.asarray(images)
    stack = da.asarray(stack)
    M, N = image.shape
    if images.ndim != 3 or images.shape[:2] != (M, N):
        raise ValueError("nlstack.dask: images must be an (M, N, B) dask array of the image's size")
    if stack.ndim != 3 or stack.shape[:2] != (M, N):
        raise ValueError("nlstack.dask: the stack must have one row of ranks per pixel: shape (M, N, L)")
    fs = np.asarray(filter_size, dtype=np.float64)
    B = as_int(batch_size)
    hr, hc, hn = (half_size(v) for v in numbers(filter_size, 3, "filter_size"))
    Kl = (2 * hr + 1) * (2 * hc + 1) * (2 * hn + 1) if min(hr, hc, hn) >= 0 else 0
    strips = image.chunks[1]
    one_call = (len(strips) == 1 or Kl == 0 or B != images.shape[2] or stack.shape[2] < 2 * hn + 1
                or M < 2 * hr + 1 or B <= 0)
    if one_call:
        def whole(img, y, s):
            with calls_on(threads):
                return nlstack.stackfiltergrad(img, y.reshape((M * N, -1), order="F"), B, fs,
                                               s.reshape((M * N, -1), order="F"))

        call = dask.delayed(whole, pure=True)(image.rechunk(image.shape), images.rechunk(images.shape),
                                              stack.rechunk(stack.shape))
        return da.from_delayed(call, (Kl, B), np.float64)
    f = _Filter(np.zeros((Kl, B)), B, filter_size, stack, reach)
    # The first strip takes every column chunk whose window would reach the first column: the strips
    # after it have the sums' region on their left, which must not stand where the image's border is.
    edges = np.cumsum(strips)
    first = int(np.searchsorted(edges, f.halo[1], side="right")) + 1
    strips = (int(edges[min(first, len(strips)) - 1]),) + tuple(strips[first:])
    if len(strips) == 1 or strips[0] + f.halo[1] >= N:
        return stackfiltergrad(image.rechunk({1: N}), images, batch_size, filter_size, stack, threads=threads)
    sums = None
    for tile in tiles(((M,), strips), (0, f.halo[1]), (M, N))[0]:
        core = (slice(None), slice(tile.c0, tile.c1))
        y_core = images[core].rechunk((M, tile.c1 - tile.c0, B))
        stack_core = stack[core + (slice(0, f.L),)]
        stack_core = stack_core.rechunk(stack_core.shape)
        sums = dask.delayed(_filtergrad_strip, pure=True)(window_of(image, tile), y_core, stack_core, tile,
                                                          (M, N), f, sums, threads)
    return da.from_delayed(sums, (Kl, B), np.float64)

"""nlstack.dask gives the whole-image call's bits for every chunking.

Each function runs tile by tile over chunkings that cut everywhere (one row,
one column, chunks smaller than the halo, ragged last chunks, a single
chunk) on images of awkward sizes with ties, NaN, Inf and huge values, and
is compared with the single NumPy call on the whole image, bit for bit; on
the threaded scheduler and on a LocalCluster of two worker processes. The
filter gradient's strips carry infinite and NaN sums from one to the next.
A stack entry beyond a stated reach and a tiled tiltseek are refused.
"""

import pathlib
import subprocess
import sys
import warnings

import dask
import dask.array as da
import numpy as np
import pytest

import nlstack
import nlstack.dask as nd

SHAPE = (23, 17)
CHUNKINGS = [(1, 17), (23, 1), (2, 3), (5, 4), (7, 16), (23, 17), (9, 5)]


def hostile_image(shape, seed):
    rng = np.random.default_rng(seed)
    image = rng.random(shape)
    image[2, 3] = image[6, 9]          # a tie
    image[5:7, 1:3] = 0.25             # a flat patch: many ties
    image[-1, -2] = np.nan
    image[0, -1] = np.inf
    image[3, 2] = -np.inf             # early: infinite sums carried across strips
    image[11, 0] = 1e300
    image[-3, 5] = -0.0
    return image


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def as_columns(per_pixel):
    """(M, N, L) -> (M*N, L), the NumPy functions' layout."""
    M, N, L = per_pixel.shape
    return per_pixel.reshape((M * N, L), order="F")


def as_rows(per_pixel):
    """(K, M, N) -> (K, M*N)."""
    K = per_pixel.shape[0]
    return per_pixel.reshape((K, -1), order="F")


def random_stack(shape, reach, seed):
    """Entries within ``reach`` of their pixel, some outside the image's columns, some fractional."""
    rng = np.random.default_rng(seed)
    M, N = shape
    r, c = np.meshgrid(np.arange(M), np.arange(N), indexing="ij")
    L = 5
    qr = np.clip(r[..., None] + rng.integers(-reach, reach + 1, (M, N, L)), 0, M - 1)
    qc = c[..., None] + rng.integers(-reach, reach + 1, (M, N, L))
    qc = np.clip(qc, -2, N + 1)  # beyond the first and last column: clamped samples
    stack = (qr + qc * M).astype(np.float64)
    stack[(rng.random(stack.shape) < 0.2) & (stack >= 0)] += 0.5  # truncated toward zero by the modules
    return stack


@pytest.fixture(scope="module")
def cluster_client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        yield client


MATCHING = [([1, 2, 3], 3), ([2, 1, 2], 1), ([0, 0, 4], 5), ([1, 1, 1], 0)]


@pytest.mark.parametrize("chunks", CHUNKINGS)
@pytest.mark.parametrize("filter_size,radius", MATCHING)
def test_peerseek_has_the_whole_image_bits(chunks, filter_size, radius):
    image = hostile_image(SHAPE, 1)
    table, patches, distances = nlstack.peerseek(image, filter_size, radius, distances=True)
    tiled = nd.peerseek(da.from_array(image, chunks=chunks), filter_size, radius, distances=True)
    assert all(t.chunks[1:] == da.from_array(image, chunks=chunks).chunks for t in tiled)
    t, p, d = dask.compute(*tiled, scheduler="threads")
    assert same_bits(as_rows(t), table)
    assert same_bits(as_rows(p), patches)
    assert same_bits(as_rows(d), distances)


def test_peerseek_without_patches_and_on_more_threads():
    image = hostile_image((13, 31), 2)
    table, _ = nlstack.peerseek(image, [1, 1, 2], 2)
    (t,) = nd.peerseek(da.from_array(image, chunks=(4, 6)), [1, 1, 2], 2, patches=False, threads=3)
    assert same_bits(as_rows(t.compute()), table)


def test_tiltseek_is_exact_on_one_chunk_and_refused_on_more():
    image = hostile_image(SHAPE, 3)
    orientation = np.random.default_rng(3).uniform(-3, 3, SHAPE)
    whole = nlstack.tiltseek(image, [1, 2, 2], orientation, 2, distances=True)
    tiled = nd.tiltseek(da.from_array(image), [1, 2, 2], da.from_array(orientation), 2, distances=True)
    for got, want in zip(dask.compute(*tiled), whole):
        assert same_bits(as_rows(got), want)
    with pytest.raises(ValueError, match="one chunk"):
        nd.tiltseek(da.from_array(image, chunks=(5, 5)), [1, 2, 2], orientation, 2)


def convolution_case(shape, seed, filter_size, B, reach):
    rng = np.random.default_rng(seed)
    image = hostile_image(shape, seed)
    stack = random_stack(shape, reach, seed)
    hr, hc, hn = (int(np.floor(np.float32(s * 0.5))) for s in filter_size)
    Kl = (2 * hr + 1) * (2 * hc + 1) * (2 * hn + 1)
    bank = rng.standard_normal((Kl, B))
    y = rng.standard_normal((shape[0] * shape[1], B))
    y[7, 0] = np.nan
    return image, stack, bank, y


CONVOLUTIONS = [([3, 3, 5], 2, 2), ([1, 5, 3], 1, 3), ([4, 2, 1], 3, 1), ([3, 3, 5], 2, 0)]


@pytest.mark.filterwarnings("ignore::nlstack.StackOutOfRangeWarning")  # the columns beyond the image
@pytest.mark.parametrize("chunks", CHUNKINGS)
@pytest.mark.parametrize("filter_size,B,reach", CONVOLUTIONS)
def test_stack_convolutions_have_the_whole_image_bits(chunks, filter_size, B, reach):
    M, N = SHAPE
    image, stack, bank, y = convolution_case(SHAPE, 4, filter_size, B, reach)
    gathered = nlstack.stackgather(image, bank, B, filter_size, as_columns(stack))
    scattered = nlstack.stackscatter(y, bank, B, filter_size, [M, N], as_columns(stack))
    gradient = nlstack.stackfiltergrad(image, y, B, filter_size, as_columns(stack))
    x = da.from_array(image, chunks=chunks)
    s = da.from_array(stack, chunks=chunks + (2,))  # ranks cut too
    ys = da.from_array(y.reshape((M, N, B), order="F"), chunks=chunks + (1,))
    for stated in (None, reach):
        g, sc, G = dask.compute(nd.stackgather(x, bank, B, filter_size, s, reach=stated),
                                nd.stackscatter(ys, bank, B, filter_size, [M, N], s, reach=stated),
                                nd.stackfiltergrad(x, ys, B, filter_size, s, reach=stated), scheduler="threads")
        assert same_bits(as_columns(g), gathered)
        assert same_bits(as_columns(sc), scattered)
        assert same_bits(G, gradient)


def test_the_pipeline_from_a_tiled_search():
    image = hostile_image((19, 29), 5)
    M, N = image.shape
    table, _, distances = nlstack.peerseek(image, [1, 1, 2], 3, distances=True)
    stack = nlstack.to_stack(table, distances)
    bank = np.random.default_rng(5).standard_normal((9 * 5, 2))
    want = nlstack.stackgather(image, bank, 2, [3, 3, 5], stack)
    x = da.from_array(image, chunks=(4, 7))
    t, _, d = nd.peerseek(x, [1, 1, 2], 3, distances=True)
    tiled_stack = nd.to_stack(t, d)
    assert same_bits(as_columns(tiled_stack.compute()), stack)
    got = nd.stackgather(x, bank, 2, [3, 3, 5], tiled_stack, reach=3).compute()
    assert same_bits(as_columns(got), want)


NLMEANS = [({}, 1), ({"patch_radius": 1, "search_radius": 3, "h": 0.15}, 1), ({"k": 7, "search_radius": 3}, 1),
           ({"search_radius": 2}, 3)]


@pytest.mark.parametrize("chunks", CHUNKINGS)
@pytest.mark.parametrize("options,channels", NLMEANS)
def test_nlmeans_has_the_whole_image_bits(chunks, options, channels):
    image = np.dstack([hostile_image(SHAPE, 8 + c) for c in range(channels)]) if channels > 1 else \
        hostile_image(SHAPE, 8)
    want = nlstack.nlmeans(image, 0.1, **options)
    tiled = nd.nlmeans(da.from_array(image, chunks=chunks + image.shape[2:]), 0.1, **options)
    assert tiled.chunks[:2] == da.from_array(np.zeros(SHAPE), chunks=chunks).chunks
    assert same_bits(tiled.compute(), want)


@pytest.mark.parametrize("sigma", [None, 0.1, [0.1, 0.05, 0.2]])
def test_nlmeans_chooses_what_the_whole_image_call_chooses(sigma):
    rng = np.random.default_rng(5)
    image = np.kron(rng.random((9, 7, 3)), np.ones((11, 11, 1))) + 0.1 * rng.standard_normal((99, 77, 3))
    want = nlstack.nlmeans(image, sigma)
    tiled = nd.nlmeans(da.from_array(image, chunks=(40, 30, 3)), sigma)
    assert same_bits(tiled.compute(), want)


BM3D = [({"search_radius": 2, "block_size": 4, "step": [2, 3]}, 1), ({"search_radius": [1, 2], "block_size": [3, 4],
                                                                       "stage": "hard"}, 3),
        ({"search_radius": 2, "block_size": [4, 3], "group_size": [4, 8]}, 2)]


@pytest.mark.parametrize("chunks", [(9, 11), (20, 13), (1, 60), (64, 7)])
@pytest.mark.parametrize("options,channels", BM3D)
def test_bm3d_has_the_whole_image_bits(chunks, options, channels):
    shape = (64, 60)
    image = np.dstack([hostile_image(shape, 30 + c) for c in range(channels)]) if channels > 1 else \
        hostile_image(shape, 30)
    want = nlstack.bm3d(image, 0.1, **options)
    tiled = nd.bm3d(da.from_array(image, chunks=chunks + image.shape[2:]), 0.1, **options)
    assert tiled.chunks[:2] == da.from_array(np.zeros(shape), chunks=chunks).chunks
    assert same_bits(tiled.compute(), want)


@pytest.mark.filterwarnings("ignore::nlstack.StackOutOfRangeWarning")
def test_an_entry_beyond_the_stated_reach_is_refused():
    image, stack, bank, y = convolution_case(SHAPE, 6, [3, 3, 1], 1, 2)
    stack[20, 3, 0] = 0  # pixel (20, 3) names pixel (0, 0): 20 rows away
    x = da.from_array(image, chunks=(6, 6))
    s = da.from_array(stack, chunks=(6, 6, 5))
    with pytest.raises(ValueError, match=r"pixel \(20, 3\) lies 20 rows or columns away, beyond the reach 2"):
        nd.stackgather(x, bank, 1, [3, 3, 1], s, reach=2).compute()
    # Scattering, any pixel may land anywhere: the tile far from (20, 3) refuses too.
    ys = da.from_array(y.reshape(SHAPE + (1,), order="F"), chunks=(6, 6, 1))
    with pytest.raises(ValueError, match="reaches 20 rows or columns"):
        nd.stackscatter(ys, bank, 1, [3, 3, 1], SHAPE, s, reach=2)[:6, :6].compute()
    # Measured, the reach is whatever the stack has, and the result exact.
    want = nlstack.stackgather(image, bank, 1, [3, 3, 1], as_columns(stack))
    assert same_bits(as_columns(nd.stackgather(x, bank, 1, [3, 3, 1], s).compute()), want)


def test_a_local_cluster_of_two_processes_gives_the_same_bits(cluster_client):
    image, stack, bank, y = convolution_case((21, 26), 7, [3, 3, 5], 2, 2)
    M, N = image.shape
    x = da.from_array(image, chunks=(5, 8))
    table, patches = nlstack.peerseek(image, [1, 1, 2], 2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", nlstack.StackOutOfRangeWarning)
        gathered = nlstack.stackgather(image, bank, 2, [3, 3, 5], as_columns(stack))
        scattered = nlstack.stackscatter(y, bank, 2, [3, 3, 5], [M, N], as_columns(stack))
        gradient = nlstack.stackfiltergrad(image, y, 2, [3, 3, 5], as_columns(stack))
    s = da.from_array(stack, chunks=(5, 8, 5))
    ys = da.from_array(y.reshape((M, N, 2), order="F"), chunks=(5, 8, 2))
    t, p = nd.peerseek(x, [1, 1, 2], 2)
    G = nd.stackfiltergrad(x, ys, 2, [3, 3, 5], s, reach=2)
    # Four strips of whole columns, each continuing the sums of the one before.
    assert sum(str(key).startswith("_filtergrad_strip") for key in dict(G.__dask_graph__())) == 4
    results = cluster_client.compute([t, p, nd.stackgather(x, bank, 2, [3, 3, 5], s, reach=2),
                                      nd.stackscatter(ys, bank, 2, [3, 3, 5], [M, N], s, reach=2), G,
                                      nd.nlmeans(x, 0.1, search_radius=3)], sync=True)
    assert same_bits(as_rows(results[0]), table)
    assert same_bits(as_rows(results[1]), patches)
    assert same_bits(as_columns(results[2]), gathered)
    assert same_bits(as_columns(results[3]), scattered)
    assert same_bits(results[4], gradient)
    assert same_bits(results[5], nlstack.nlmeans(image, 0.1, search_radius=3))
    # Both processes took tiles.
    assert len(cluster_client.scheduler_info()["workers"]) == 2


def test_the_large_image_demo_runs(tmp_path):
    demo = pathlib.Path(__file__).resolve().parents[2] / "demo" / "python" / "large_image.py"
    result = subprocess.run([sys.executable, str(demo), "--size", "300", "--chunk", "128", "--workers", "2",
                             "--threads", "1", "--output", str(tmp_path)], capture_output=True, text=True,
                            timeout=600)
    assert result.returncode == 0, result.stderr
    assert "PSNR: noisy" in result.stdout
    assert (tmp_path / "large_image.png").stat().st_size > 0


VOLUME = (19, 13, 11)
VOLUME_CHUNKS = [(19, 13, 11), (5, 4, 3), (1, 13, 2), (19, 1, 11), (7, 6, 1)]
VOLUME_OPTIONS = [{}, {"patch_radius": [1, 1, 0], "search_radius": [3, 2, 1]},
                  {"noise": "rician", "search_radius": 2, "mask": True, "sigma_map": True}]


@pytest.mark.parametrize("chunks", VOLUME_CHUNKS)
@pytest.mark.parametrize("options", VOLUME_OPTIONS)
def test_nlmeans_volume_has_the_whole_volume_bits(chunks, options):
    rng = np.random.default_rng(5)
    volume = np.dstack([hostile_image(VOLUME[:2], 20 + s) for s in range(VOLUME[2])])
    options = dict(options)
    if options.pop("mask", False):
        options["mask"] = rng.random(VOLUME) < 0.8
    sigma = 0.05 + 0.1 * rng.random(VOLUME) if options.pop("sigma_map", False) else 0.1
    want = nlstack.nlmeans(volume, sigma, volume=True, **options)
    tiled_options = dict(options)
    if "mask" in options:
        tiled_options["mask"] = da.from_array(options["mask"], chunks=chunks)
    tiled = nd.nlmeans(da.from_array(volume, chunks=chunks), sigma, volume=True, **tiled_options)
    assert tiled.chunks == da.from_array(volume, chunks=chunks).chunks
    assert same_bits(tiled.compute(), want)


def test_nlmeans_image_with_a_mask_and_sigma_map_has_the_whole_image_bits():
    rng = np.random.default_rng(6)
    image = hostile_image(SHAPE, 30)
    mask, sigma = rng.random(SHAPE) < 0.7, 0.05 + 0.1 * rng.random(SHAPE)
    want = nlstack.nlmeans(image, sigma, mask=mask, noise="rician")
    tiled = nd.nlmeans(da.from_array(image, chunks=(5, 4)), sigma, mask=mask, noise="rician")
    assert same_bits(tiled.compute(), want)

#!/usr/bin/env python3
"""Tiled on Dask against the whole-image call: time, peak memory per worker, ratio.

The noisy image (a smooth scene plus Gaussian noise, sigma 0.1) is made
chunk by chunk on the workers, never whole; the result is reduced chunk by
chunk (its squared error against the clean scene), so no process ever holds
the image. Runs, side by side in one invocation, on the same cores:

  - whole: the single NumPy call on the whole image in a process of its own
    (all --cores threads), image made in that process;
  - cluster: a LocalCluster of --workers processes x --threads threads;
  - one process: the threaded scheduler in one process of --cores threads.

Each row gives the wall time, the ratio to the whole call, and the largest
peak resident memory of any process (ru_maxrss). --skip-whole leaves the
whole call out (for images that do not fit in memory), --skip-one-process
the threaded run. The function is the matching (`peerseek`, K = 9, 5 x 5
patches, radius 5; the checksum is the squared error of slot 0's pixel
numbers, the same for every run) or `nlmeans` (sigma 0.1, fixed settings; the
checksum is the squared error against the clean scene, also as a PSNR), or
`volume`: nlmeans on a size^3 volume of size^3-chunk blocks ('Volume' true,
its defaults: 3 x 3 x 3 patches, 9 x 9 x 9 window), a 3-D scene made block
by block the same way.

Usage: bench/dask_tiles.py [--size 4096] [--chunk 1024] [--workers 4] [--threads 3]
                           [--function peerseek|nlmeans|volume] [--skip-whole] [--skip-one-process]
Run with the interpreter the build found, the package on its path (build/release/python/python3).
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time

import numpy as np

SIGMA = 0.1
# Given in full, so that the tiles need no whole-image choice (5 x 5, 15 x 15, 0.7 sigma).
FIXED = {"patch_radius": 2, "search_radius": 7, "h": 0.7 * SIGMA}


def options_of(function):
    return FIXED if function == "nlmeans" else {"volume": True}


def clean_block(block_info=None):
    location, shape = block_info[None]["array-location"], block_info[None]["shape"]
    axes = np.meshgrid(*(np.arange(a0, a1) / n for (a0, a1), n in zip(location, shape)), indexing="ij")
    r, c = axes[0], axes[1]
    scene = 0.5 + 0.35 * np.cos(60 * np.hypot(r - 0.5, c - 0.5)) * np.sin(7 * r + 3 * c)
    if len(axes) == 3:  # a volume: the scene turns slowly along the slices
        scene = scene * np.cos(3 * axes[2]) ** 2 + 0.1 * (axes[2] > 0.5)
    return scene


def noisy_block(clean, block_info=None):
    where = block_info[0]["chunk-location"]
    return clean + SIGMA * np.random.default_rng([2024, *where]).standard_normal(clean.shape)


def peak_rss_gib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2 ** 20


def whole_call(function, image, threads):
    """The single call on a NumPy image; its per-pixel result as an (M, N) array."""
    import nlstack
    with nlstack.threads(threads):
        if function == "peerseek":
            table, _ = nlstack.peerseek(image, [2, 2, 4], 5)
            return table[0].reshape(image.shape, order="F").astype(np.float64)
        return nlstack.nlmeans(image, SIGMA, **options_of(function))


def tiled(function, image):
    import nlstack.dask as nd
    if function == "peerseek":
        (table,) = nd.peerseek(image, [2, 2, 4], 5, patches=False)
        return table[0].astype(np.float64)
    return nd.nlmeans(image, SIGMA, **options_of(function))


def images(size, chunk, axes=2):
    import dask.array as da
    clean = da.map_blocks(clean_block, chunks=da.core.normalize_chunks(chunk, (size,) * axes), dtype=np.float64,
                          meta=np.empty((0,) * axes))
    return clean, da.map_blocks(noisy_block, clean, dtype=np.float64)


def reduced(result, clean):
    import dask.array as da
    errors = da.map_blocks(lambda a, b: np.sum((a - b) ** 2).reshape((1,) * a.ndim), result, clean,
                           chunks=tuple((1,) * n for n in result.numblocks))
    return errors.sum()


def run_whole(args):
    """In a child process: make the image whole, time the call, report."""
    clean, noisy = images(args.size, args.chunk, args.axes)
    import dask
    image = np.asfortranarray(noisy.compute(scheduler="threads"))
    start = time.perf_counter()
    result = whole_call(args.function, image, args.cores)
    seconds = time.perf_counter() - start
    import dask.array as da
    checksum = float(reduced(da.from_array(result, chunks=args.chunk), clean).compute(scheduler="threads"))
    print(json.dumps({"seconds": seconds, "rss": peak_rss_gib(), "checksum": checksum}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--chunk", type=int, default=1024)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--threads", type=int, default=3)
    parser.add_argument("--function", default="peerseek", choices=["peerseek", "nlmeans", "volume"])
    parser.add_argument("--skip-whole", action="store_true")
    parser.add_argument("--skip-one-process", action="store_true")
    parser.add_argument("--whole-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.cores = args.workers * args.threads
    args.axes = 3 if args.function == "volume" else 2
    if args.whole_child:
        return run_whole(args)

    import dask
    import distributed
    rows = []
    if not args.skip_whole:
        out = subprocess.run([sys.executable, __file__, "--whole-child"] + sys.argv[1:], capture_output=True,
                             text=True, check=True)
        whole = json.loads(out.stdout.strip().splitlines()[-1])
        rows.append(("whole image, one call", whole["seconds"], whole["rss"], whole["checksum"]))

    clean, noisy = images(args.size, args.chunk, args.axes)
    total = reduced(tiled(args.function, noisy), clean)
    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=args.threads, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        client.run(lambda: None)
        start = time.perf_counter()
        checksum = float(client.compute(total, sync=True))
        seconds = time.perf_counter() - start
        rss = max(client.run(peak_rss_gib).values())
    rows.append((f"LocalCluster {args.workers} x {args.threads}", seconds, rss, checksum))

    if not args.skip_one_process:
        before = peak_rss_gib()
        start = time.perf_counter()
        checksum = float(total.compute(scheduler="threads", num_workers=args.cores))
        seconds = time.perf_counter() - start
        rows.append((f"one process, {args.cores} threads", seconds, max(before, peak_rss_gib()), checksum))

    chunk_gib = args.chunk ** args.axes * 8 / 2 ** 30
    print(f"{args.function} on {' x '.join([str(args.size)] * args.axes)} "
          f"({args.size ** args.axes * 8 / 2 ** 30:.2f} GiB), chunks {' x '.join([str(args.chunk)] * args.axes)} "
          f"({chunk_gib:.3f} GiB), {os.cpu_count()} CPUs visible")
    reference = rows[0][1] if not args.skip_whole else None
    print("| run | time (s) | ratio to whole | peak RSS per process (GiB) | checksum | PSNR (dB) |")
    print("|---|---|---|---|---|---|")
    for name, seconds, rss, checksum in rows:
        ratio = f"{seconds / reference:.2f}" if reference else "-"
        psnr = f"{10 * np.log10(args.size ** args.axes / checksum):.2f}" if args.function != "peerseek" else "-"
        print(f"| {name} | {seconds:.1f} | {ratio} | {rss:.2f} | {checksum!r} | {psnr} |")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Denoise an image larger than one call should hold, tile by tile on a local Dask cluster.

A smooth synthetic scene with Gaussian noise (sigma 0.1) is made chunk by
chunk on the workers, never whole, and denoised twice: by
`nlstack.dask.nlmeans` (5 x 5 patches, 15 x 15 window, h = 0.7 sigma), and by the mean of the K = 9 pixels
whose 5 x 5 patches `nlstack.dask.peerseek` matched in each pixel's 11 x 11
window (unfilled slots replaced by the pixel itself). The PSNRs are reduced
chunk by chunk; a picture of every (size/512)-th pixel before and after is
written to large_image.png. Dask's progress bar shows on the terminal.

    python3 demo/python/large_image.py [--size 4096] [--chunk 1024] [--workers 2] [--threads 2] [--output DIR]

Run with the interpreter the build found, the package on its path (build/release/python/python3)
or after pip install.
"""

import argparse
import pathlib
import time

import dask.array as da
import distributed
import numpy as np

import nlstack.dask as nd

SIGMA = 0.1
MATCHING, SEARCH_RADIUS, K = [2, 2, 4], 5, 9


def clean_block(block_info=None):
    """The scene at one chunk: stripes, rings and a ramp, from the chunk's place in the image."""
    (r0, r1), (c0, c1) = block_info[None]["array-location"]
    M, N = block_info[None]["shape"]
    r, c = np.meshgrid(np.arange(r0, r1) / M, np.arange(c0, c1) / N, indexing="ij")
    rings = 0.5 + 0.5 * np.cos(60 * np.hypot(r - 0.5, c - 0.5))
    stripes = (np.sin(40 * (r + 0.4 * c)) > 0).astype(np.float64)
    return 0.15 + 0.7 * np.where(c < 0.5, rings, 0.6 * stripes + 0.4 * r)


def noisy_block(clean, block_info=None):
    """The chunk with its own noise, seeded by its position, so every run makes the same image."""
    i, j = block_info[0]["chunk-location"]
    rng = np.random.default_rng([2024, i, j])
    return clean + SIGMA * rng.standard_normal(clean.shape)


def squared_error(a, b):
    return np.array([[np.sum((a - b) ** 2)]])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--chunk", type=int, default=1024)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--output", default=str(pathlib.Path(__file__).resolve().parent.parent / "output" / "python"))
    args = parser.parse_args()
    n, chunk = args.size, args.chunk

    clean = da.map_blocks(clean_block, chunks=(da.core.normalize_chunks(chunk, (n, n))), dtype=np.float64,
                          meta=np.empty((0, 0)))
    noisy = da.map_blocks(noisy_block, clean, dtype=np.float64)
    table, distances = nd.peerseek(noisy, MATCHING, SEARCH_RADIUS, distances=True, patches=False)
    stack = nd.to_stack(table, distances)
    mean = nd.stackgather(noisy, np.full((K, 1), 1.0 / K), 1, [1, 1, K], stack, reach=SEARCH_RADIUS)[:, :, 0]
    # Settings given in full: left out, they would be chosen on the whole image, held in memory.
    denoised = nd.nlmeans(noisy, SIGMA, patch_radius=2, search_radius=7, h=0.7 * SIGMA)

    def psnr(image):
        errors = da.map_blocks(squared_error, image, clean, chunks=((1,) * image.numblocks[0],
                                                                    (1,) * image.numblocks[1]))
        return errors.sum() / (n * n)

    step = max(1, n // 512)
    views = [x[::step, ::step] for x in (noisy, mean, denoised)]  # every step-th pixel: the noise as it is

    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=args.threads, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        print(f"{n} x {n} ({n * n * 8 / 2 ** 30:.2f} GiB) in {chunk} x {chunk} chunks on "
              f"{args.workers} processes x {args.threads} threads")
        start = time.perf_counter()
        futures = client.compute([psnr(noisy), psnr(mean), psnr(denoised)] + views)
        distributed.progress(futures)
        mse_noisy, mse_mean, mse_nlmeans, *pictures = client.gather(futures)
        seconds = time.perf_counter() - start
    decibels = [10 * np.log10(1 / mse) for mse in (mse_noisy, mse_mean, mse_nlmeans)]
    print(f"\nPSNR: noisy {decibels[0]:.2f} dB, mean of 9 matches {decibels[1]:.2f} dB, nlmeans {decibels[2]:.2f} dB "
          f"({seconds:.1f} s)")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    output = pathlib.Path(args.output)
    output.mkdir(parents=True, exist_ok=True)
    figure, axes = plt.subplots(1, 3, figsize=(15, 5.4))
    titles = ("noisy", "mean of 9 matches", "nlmeans")
    for axis, view, title, db in zip(axes, pictures, titles, decibels):
        axis.imshow(view, cmap="gray", vmin=0, vmax=1)
        axis.set_title(f"{title}, {db:.2f} dB ({n} x {n}, 1 pixel in {step} each way)" if step > 1 else
                       f"{title}, {db:.2f} dB ({n} x {n})")
        axis.axis("off")
    figure.tight_layout()
    figure.savefig(output / "large_image.png", dpi=100)
    print(f"wrote {output / 'large_image.png'}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What an image's layout costs a call of the Python package.

Rows, each the fastest of --repeat runs, all threads:
  - the conversion of a C-ordered image to the modules' Fortran-ordered
    float64 (the host's copy, which every call of a C-ordered image makes),
    next to NumPy's own copies: np.asfortranarray (the same conversion) and
    ndarray.copy() (a plain copy in the array's own order);
  - nlmeans (grey, and colour with three channels) and stackgather on a
    C-ordered image against the same image in Fortran order: the ratio is
    the copy's share of a call.

Usage: build/release/python/python3 bench/python_layouts.py [--size 4096] [--repeat 5]
"""

import argparse
import time

import numpy as np

import nlstack
from nlstack._arrays import fortran_copy


def fastest(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def fastest_pair(first, second, repeat):
    """The fastest of each, run in turn so that both see the same load."""
    a, b = [], []
    for _ in range(repeat):
        a.append(fastest(first, 1))
        b.append(fastest(second, 1))
    return min(a), min(b)


def row(name, seconds, reference=None):
    ratio = f"{seconds / reference:6.2f} x" if reference else ""
    print(f"{name:58} {seconds * 1e3:10.1f} ms  {ratio}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    n, repeat = args.size, args.repeat
    rng = np.random.default_rng(0)
    print(f"nlstack {nlstack.__version__}, {nlstack.get_num_threads()} threads, {nlstack.simd_level()}")

    for shape in [(n, n), (n, n, 3)]:
        image = rng.random(shape)
        label = " x ".join(map(str, shape))
        ours = fastest(lambda: fortran_copy(image), repeat)
        row(f"copy C -> F float64 {label}: nlstack host", ours)
        row(f"copy C -> F float64 {label}: np.asfortranarray", fastest(lambda: np.asfortranarray(image), repeat),
            ours)
        row(f"copy C -> C float64 {label}: ndarray.copy()", fastest(lambda: image.copy(), repeat), ours)
        as_u8 = (image * 255).astype(np.uint8)
        row(f"copy C -> F uint8 -> float64 {label}: nlstack host", fastest(lambda: fortran_copy(as_u8), repeat))
        row(f"copy C -> F uint8 -> float64 {label}: np.asarray", fastest(
            lambda: np.asarray(as_u8, dtype=np.float64, order="F"), repeat))

    for shape in [(n, n), (n, n, 3)]:
        image = np.ascontiguousarray(rng.random(shape))
        fortran = np.asfortranarray(image)
        label = " x ".join(map(str, shape))
        f, c = fastest_pair(lambda: nlstack.nlmeans(fortran, 0.1), lambda: nlstack.nlmeans(image, 0.1), repeat)
        row(f"nlmeans {label}: Fortran-ordered", f)
        row(f"nlmeans {label}: C-ordered", c, f)

    image = np.ascontiguousarray(rng.random((n, n)))
    fortran = np.asfortranarray(image)
    stack = np.asfortranarray(np.minimum(np.arange(n * n, dtype=np.float64)[:, None] + np.arange(9), n * n - 1))
    bank = rng.random((9 * 9, 8))
    f, c = fastest_pair(lambda: nlstack.stackgather(fortran, bank, 8, [3, 3, 9], stack),
                        lambda: nlstack.stackgather(image, bank, 8, [3, 3, 9], stack), repeat)
    row(f"stackgather {n} x {n}, B = 8, 3 x 3 x 9: Fortran-ordered", f)
    row(f"stackgather {n} x {n}, B = 8, 3 x 3 x 9: C-ordered", c, f)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seeds whose images are tall enough for the shift search of every
vector level (tiles of 16, 48 and 128 rows) and whose thread counts split it,
and seeds that run the emulated AVX-512 kernels, into
tests/fuzz/corpus/<module>/, named by their SHA-1 like libFuzzer's.
The bytes follow the reading order of the *_fuzz.cpp harnesses."""
import hashlib
import os
import random
import struct
import sys

TALL = [16, 23, 35, 48, 101, 128, 131, 257]  # ArgumentBuilder::extent, bytes 248..255
LEVELS = {"default": 0, "portable": 1, "avx2": 2, "avx512": 3, "emulated": 4}
TILE_ROWS = {"portable": 16, "avx2": 48, "avx512": 128, "emulated": 128, "default": 48}


def extent(n):
    if n <= 8:
        return [n]
    if 25 <= n <= 32:
        return [240 + (n - 25)]
    return [248 + TALL.index(n)]


def level(name, threads):
    return [LEVELS[name] + 5 * (threads - 1)]


def raw(v):  # byte 38 reads the next 8 bytes as a double
    return [38] + list(struct.pack("<d", v))


def param(v):  # 0 .. 12 from the palette, others read whole
    return [v] if 0 <= v <= 12 else raw(v)


def shift_threads(name, M, N, pr, pc, ws, K, threads):
    """Threads the shift search runs on (chooseShiftLayout, matching/search_layouts.cpp), 0 for none."""
    rows = TILE_ROWS[name]
    if M < rows:
        return 0
    tiles = -(-M // rows) * -(-N // 8)
    padded = (rows + 2 * pr + 2 * ws) * (8 + 2 * pc + 2 * ws)
    squares = (rows + 2 * pr) * (8 + 2 * pc)
    per = 8 * rows * 8 * K + 8 * (padded + squares) + 4 * 2 * (2 * ws + 1) * 8 * rows
    per = (per + 63) // 64 * 64
    P = (2 * pr + 1) * (2 * pc + 1)
    return min(threads, tiles, 8 * P * M * N // per)


def matching(rng, M, N, pr, pc, pk, ws, name, threads, orientation):
    b = [0, 0] + extent(M) + extent(N) + [0] + [rng.randrange(128) for _ in range(M * N)]
    b += [0] + param(pr) + param(pc) + param(pk)
    if orientation:
        b += [0] + [rng.randrange(224) for _ in range(M * N)]
    return b + [0] + param(ws) + level(name, threads)


def shift_search(rng, M, N, pr, pc, pk, ws, name, threads):
    t = shift_threads(name, M, N, pr, pc, ws, 2 * pk + 1, threads)
    print(f"peerseek {M}x{N} fs {pr} {pc} {pk} ws {ws} {name}: shift search on {t} threads", file=sys.stderr)
    assert t > 0
    return matching(rng, M, N, pr, pc, pk, ws, name, threads, False)


def stack_indices(rng, count):
    return [rng.randrange(216) for _ in range(count)]


def gather(rng, M, N, B, size, name, threads):
    kl = size[0] * size[1] * size[2]
    b = [0, 0] + extent(M) + extent(N) + [0] + param(B) + [0] + sum((param(s) for s in size), [])
    b += [0] + [rng.randrange(128) for _ in range(M * N)]
    b += [0] + [rng.randrange(128) for _ in range(kl * B)]
    return b + [0] + stack_indices(rng, M * N * size[2]) + level(name, threads)


def scatter(rng, M, N, B, size, name, threads):
    kl = size[0] * size[1] * size[2]
    b = [0, 0] + [0] + param(B) + [0] + sum((param(s) for s in size), []) + [0] + raw(M) + raw(N)
    b += [0] + [rng.randrange(128) for _ in range(M * N * B)]
    b += [0] + [rng.randrange(128) for _ in range(kl * B)]
    return b + [0] + stack_indices(rng, M * N * size[2]) + level(name, threads)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    rng = random.Random(20261218)
    seeds = {"peerseek": [], "tiltseek": [], "stackgather": [], "stackscatter": []}
    # (M, N, pr, pc, pk, ws, level, threads): one to three tiles of each level's
    # height, split over threads where the scratch bound allows it.
    for M, N, pr, pc, pk, ws, name, threads in [
        (35, 8, 1, 1, 1, 1, "portable", 3), (23, 8, 1, 1, 0, 2, "portable", 1),
        (101, 8, 1, 1, 1, 1, "avx2", 3), (48, 8, 1, 1, 1, 1, "avx2", 1),
        (128, 8, 1, 1, 0, 1, "emulated", 1), (131, 25, 1, 1, 1, 0, "emulated", 3),
        (257, 8, 1, 1, 0, 0, "emulated", 2), (131, 8, 1, 1, 0, 1, "avx512", 1),
        (101, 8, 1, 1, 1, 1, "default", 2)]:
        seeds["peerseek"].append(shift_search(rng, M, N, pr, pc, pk, ws, name, threads))
    # Below a tile: the general kernels' border groups (clamped rows permute
    # or gather) on the emulated level.
    for M, N, pr, pc, pk, ws, threads in [(25, 6, 1, 1, 1, 2, 1), (27, 7, 1, 0, 2, 3, 3), (6, 5, 0, 1, 1, 2, 2)]:
        seeds["peerseek"].append(matching(rng, M, N, pr, pc, pk, ws, "emulated", threads, False))
    for M, N, name, threads in [(101, 8, "emulated", 3), (48, 5, "avx2", 3), (35, 6, "portable", 2)]:
        seeds["tiltseek"].append(matching(rng, M, N, 1, 1, 1, 1, name, threads, True))
    for M, N, B, size, name, threads in [(131, 8, 2, (3, 3, 3), "emulated", 3), (101, 6, 9, (1, 1, 3), "emulated", 2),
                                         (48, 8, 1, (5, 3, 3), "emulated", 3)]:
        seeds["stackgather"].append(gather(rng, M, N, B, size, name, threads))
        seeds["stackscatter"].append(scatter(rng, M, N, B, size, name, threads))
    # Groups added later draw after these, so the seeds above keep their bytes.
    # Fewer bands than threads (bands cut into column pieces), and K above
    # the kernels' slot limit (the literal scan).
    for M, N, pr, pc, pk, ws, name, threads in [(8, 7, 1, 1, 1, 2, "emulated", 3), (6, 8, 1, 1, 1, 1, "avx2", 3),
                                                (5, 4, 0, 0, 32, 1, "avx2", 1)]:
        seeds["peerseek"].append(matching(rng, M, N, pr, pc, pk, ws, name, threads, False))
    # Slot counts of their own instantiation (K = 5 .. 15) and the run-time
    # one (17) in the shift search.
    for M, N, pr, pc, pk, ws, name, threads in [
        (101, 8, 1, 1, 2, 1, "avx2", 1), (257, 8, 1, 1, 3, 0, "emulated", 1), (35, 8, 1, 1, 4, 1, "portable", 1),
        (35, 8, 1, 1, 5, 1, "portable", 1), (35, 8, 1, 1, 6, 1, "portable", 1), (48, 8, 1, 1, 7, 1, "portable", 1),
        (48, 8, 1, 1, 8, 1, "portable", 1)]:
        seeds["peerseek"].append(shift_search(rng, M, N, pr, pc, pk, ws, name, threads))
    # Every kernel count of a pass (1 .. 8) and the one-kernel paths' window
    # heights, on the vector levels.
    for M, N, B, size, name, threads in [(25, 6, 1, (3, 3, 3), "avx2", 1), (25, 6, 1, (5, 3, 3), "emulated", 2),
                                         (25, 6, 1, (7, 3, 1), "avx2", 3), (25, 6, 1, (9, 3, 1), "emulated", 1),
                                         (25, 6, 1, (11, 1, 3), "avx2", 2), (25, 6, 3, (3, 3, 3), "emulated", 3),
                                         (25, 6, 5, (3, 1, 3), "avx2", 1), (25, 6, 6, (1, 3, 3), "emulated", 2),
                                         (25, 6, 7, (3, 3, 1), "avx2", 3), (25, 6, 4, (3, 3, 3), "portable", 1)]:
        seeds["stackgather"].append(gather(rng, M, N, B, size, name, threads))
        seeds["stackscatter"].append(scatter(rng, M, N, B, size, name, threads))
    # The emulated AVX-512 shift search where candidates compete (K = 3,
    # ws = 1; within the work budget the scratch bound then leaves one thread):
    # one tile, a partial second tile, two tiles of rows.
    for M, N, pr, pc, pk, ws, threads in [(128, 8, 1, 1, 1, 1, 1), (131, 5, 2, 1, 1, 1, 3), (257, 4, 1, 1, 1, 1, 2)]:
        seeds["peerseek"].append(shift_search(rng, M, N, pr, pc, pk, ws, "emulated", threads))
    for module, inputs in seeds.items():
        for data in inputs:
            blob = bytes(data)
            with open(os.path.join(root, module, hashlib.sha1(blob).hexdigest()), "wb") as f:
                f.write(blob)


if __name__ == "__main__":
    main()

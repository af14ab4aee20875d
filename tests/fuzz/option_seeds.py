#!/usr/bin/env python3
"""Writes the seeds that reach every option pair: of nlmeans (each name in
several spellings, every selection, the bad pairs) at every vector level and
thread count, and of the options layer's own target (every kind of value,
good and bad), of bm3d (every option's good and bad values), and images
for noise_sigma, into tests/fuzz/corpus/<target>/, named by their SHA-1 like
libFuzzer's. The bytes follow the reading order of nlmeans_fuzz.cpp,
options_fuzz.cpp, bm3d_fuzz.cpp and noise_sigma_fuzz.cpp."""
import hashlib
import os
import random

from tall_seeds import extent, level, param, raw

NAMES = {"PatchRadius": 0, "SearchRadius": 1, "h": 2, "K": 3, "Selection": 4}
CHOICES = {"window": 0, "nearest": 1, "NEAREST": 2, "Window": 3, "firstfit": 4, "": 5, "nearestx": 6, 7: 7}
CHANNELS = {1: 0, 2: 3, 3: 4, 4: 5, 16: 6, 17: 7}


def number(v):  # a 1 x 1 real double: the array's mode byte, then its value
    return [0] + (param(v) if isinstance(v, int) else raw(v))


def pair(name, value, case=None):
    """One name-value pair; `case` sets each letter's case from its bit."""
    if name in NAMES:
        b = [NAMES[name]] if case is None else [9 + NAMES[name], case]
    else:
        b = [{"Patch": 5, "PatchRadiusX": 6, "": 7, 8: 8}[name]] + (number(1) if name == 8 else [])
    if name == "Selection":
        return b + [CHOICES[value]] + (number(1) if value == 7 else [])
    return b + number(value)


def seed(rng, M, N, C, sigma, pairs, name="default", threads=1, special=False, drop_value=False):
    pixels = [(208 + rng.randrange(48)) if special and rng.random() < 0.15 else rng.randrange(128)
              for _ in range(M * N * C)]
    b = [0] + extent(M) + extent(N) + [CHANNELS[C], 0] + pixels + number(sigma)
    b += [len(pairs) | (0x80 if drop_value else 0)] + sum(pairs, [])
    return b + level(name, threads)


# options_fuzz.cpp: names 0-3 as spelled, 4-7 cased by the next byte, then
# the names that are none; values by kind (flag, choice, number, numbers).
LAYER_NAMES = {"Patches": 0, "Selection": 1, "h": 2, "Sigma": 3}
LAYER_OTHERS = {"": 8, "Patche": 9, "Patchesx": 10, "h ": 11, "Sigma2": 12, "long": 13, "nul": 14, "number": 15}
FLAGS = {True: 0, False: 1, 1.0: 2, 0.0: 3, "two values": 4, "true": 5}
WORDS = {"firstfit": 0, "NEAREST": 1, "Window": 2, "": 3, "nearestx": 4, "nul": 5, "long": 6}


def layer_name(name, case=None):
    if name in LAYER_NAMES:
        return [LAYER_NAMES[name]] if case is None else [4 + LAYER_NAMES[name], case]
    return [LAYER_OTHERS[name]] + (number(1) if name == "number" else [])


def layer_value(kind, value):
    if kind == "flag":
        return [0, FLAGS[value]]
    if kind == "choice":
        return [1, WORDS[value]]
    values = value if isinstance(value, list) else [value]
    if kind == "number":
        return [2, len(values) - 1, 0] + sum((param(v) if isinstance(v, int) else raw(v) for v in values), [])
    return [3, len(values), 0] + sum((param(v) if isinstance(v, int) else raw(v) for v in values), [])


def layer_seed(first, pairs, drop_value=False):
    b = [first] + [0, 0] * first  # leading 1 x 1 arguments: mode 0, value 0
    return b + [len(pairs) | (0x80 if drop_value else 0)] + sum(pairs, [])


def layer_seeds():
    p = lambda name, kind, value, case=None: layer_name(name, case) + layer_value(kind, value)
    return [
        # Every option with good values, as spelled and cased; later pairs win.
        layer_seed(1, [p("Patches", "flag", True), p("Selection", "choice", "NEAREST"), p("h", "number", 0.5),
                       p("Sigma", "numbers", [1, 2, 3])]),
        layer_seed(0, [p("Patches", "flag", 0.0, 0b1011), p("Selection", "choice", "Window", 0xff),
                       p("h", "number", [3, 4], 1), p("Sigma", "numbers", [2.5], 0b10)]),
        layer_seed(2, [p("Selection", "choice", "firstfit"), p("Patches", "flag", False), p("Patches", "flag", 1.0),
                       p("Selection", "choice", "NEAREST"), p("Sigma", "numbers", [1, 2]), p("Sigma", "numbers", [7])]),
        # Each mistake: names that are none, a missing value, each kind of bad value.
        layer_seed(0, [p("", "flag", True)]), layer_seed(1, [p("Patche", "flag", True)]),
        layer_seed(0, [p("Patchesx", "flag", True)]), layer_seed(0, [p("h ", "number", 1)]),
        layer_seed(0, [p("Sigma2", "numbers", [1])]), layer_seed(0, [p("long", "choice", "firstfit")]),
        layer_seed(0, [p("nul", "choice", "NEAREST")]), layer_seed(1, [p("number", "flag", True)]),
        layer_seed(0, [p("h", "number", 1), p("Sigma", "numbers", [1])], drop_value=True),
        layer_seed(0, [p("Patches", "flag", "two values")]), layer_seed(0, [p("Patches", "flag", "true")]),
        layer_seed(0, [p("Patches", "choice", "firstfit")]), layer_seed(0, [p("Selection", "choice", "nearestx")]),
        layer_seed(0, [p("Selection", "choice", "nul")]), layer_seed(0, [p("Selection", "choice", "long")]),
        layer_seed(0, [p("Selection", "choice", "")]), layer_seed(0, [p("Selection", "flag", True)]),
        layer_seed(0, [p("h", "choice", "Window")]), layer_seed(0, [p("Sigma", "numbers", [1, 2, 3, 4])]),
        layer_seed(0, [p("Sigma", "numbers", [])]), layer_seed(0, [p("Sigma", "choice", "firstfit")]),
        layer_seed(0, [p("h", "number", 2), p("Patches", "flag", True), p("Selection", "number", 1)]),
    ]


def noise_seeds(rng):
    """Grey and colour images, special values among them, on every level."""
    seeds = []
    for M, N, C, name, threads, special in [(8, 8, 1, "default", 1, False), (1, 1, 1, "portable", 1, False),
                                            (2, 7, 1, "avx2", 2, True), (30, 27, 1, "avx512", 3, False),
                                            (128, 8, 1, "emulated", 2, True), (7, 6, 3, "avx2", 1, False),
                                            (5, 8, 2, "portable", 3, True), (3, 4, 16, "avx512", 2, False),
                                            (2, 2, 17, "default", 1, False), (0, 5, 3, "avx2", 1, False)]:
        pixels = [(208 + rng.randrange(48)) if special and rng.random() < 0.15 else rng.randrange(128)
                  for _ in range(M * N * C)]
        seeds.append([0, 0] + extent(M) + extent(N) + [CHANNELS[C], 0] + pixels + level(name, threads))
    return seeds


# bm3d_fuzz.cpp: option byte, case byte, then a value byte that picks a good
# value (v % 16 < 10) or a bad one (10 .. 14) by v modulo the list's length.
BM3D = ["BlockSize", "Step", "GroupSize", "SearchRadius", "Lambda", "Stage", "ColourTransform", "Frame"]
BM3D_GOOD = [5, 4, 5, 5, 3, 3, 2, 2]
BM3D_BAD = [6, 3, 4, 3, 4, 2, 2, 4]


def bm3d_pair(name, index, good=True, case=0):
    if name not in BM3D:  # the name that is none, its value any number
        return [8, case, 0, 0, 1]
    o = BM3D.index(name)
    length = BM3D_GOOD[o] if good else BM3D_BAD[o]
    v = next(v for v in range(256) if (v % 16 < 10) == good and (good or v % 16 < 15) and v % length == index)
    return [o, case, v]


def bm3d_seeds(rng):
    g = lambda name, index, case=0: bm3d_pair(name, index, True, case)
    bad = lambda name, index: bm3d_pair(name, index, False)
    small = [g("SearchRadius", 2), g("BlockSize", 0)]
    return [
        # Every option's good values, on every level and thread count.
        seed(rng, 8, 8, 1, 0.1, [g("SearchRadius", 2), g("BlockSize", 2), g("Step", 3)], "avx2", 2),
        seed(rng, 8, 7, 1, 0.1, small + [g("GroupSize", 4), g("Lambda", 2), g("Stage", 1, 0b101)], "avx512", 3),
        seed(rng, 7, 6, 3, 0.1, small + [g("ColourTransform", 1, 0xff), g("Frame", 1)], "emulated", 2),
        seed(rng, 7, 6, 3, 0.2, small + [g("ColourTransform", 0), g("Stage", 2)], "portable", 1, True),
        seed(rng, 6, 8, 2, 0.1, [g("SearchRadius", 4), g("BlockSize", 3), g("Step", 1), g("GroupSize", 3)],
                  "avx2", 3, True),
        seed(rng, 25, 8, 1, 0.1, [g("SearchRadius", 1), g("Frame", 0), g("Stage", 0)], "avx512", 2),
        seed(rng, 3, 3, 16, 0.05, [g("SearchRadius", 0), g("BlockSize", 4)], "default", 3),
        seed(rng, 5, 3, 1, 0.3, [], "avx2", 1),  # high noise, the defaults, smaller than a block
        seed(rng, 8, 8, 1, 0.3, [g("SearchRadius", 3), g("GroupSize", 0)], "emulated", 1, True),
        # Bad values of each option, a name that is none, a missing value,
        # the opponent colours on a grey image.
        *[seed(rng, 4, 4, 1, 0.1, [bad(o, k)]) for o in BM3D for k in range(BM3D_BAD[BM3D.index(o)])],
        seed(rng, 4, 4, 1, 0.1, [bm3d_pair("none", 0)]),
        seed(rng, 4, 4, 1, 0.1, [g("Step", 1), g("Lambda", 0)], drop_value=True),
        seed(rng, 4, 4, 1, 0.1, [g("ColourTransform", 1)]),
    ]


def write(root, seeds):
    os.makedirs(root, exist_ok=True)
    for data in seeds:
        blob = bytes(data)
        with open(os.path.join(root, hashlib.sha1(blob).hexdigest()), "wb") as f:
            f.write(blob)


def main():
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    write(os.path.join(corpus, "options"), layer_seeds())
    write(os.path.join(corpus, "noise_sigma"), noise_seeds(random.Random(20270106)))
    write(os.path.join(corpus, "bm3d"), bm3d_seeds(random.Random(20270107)))
    rng = random.Random(20270105)
    seeds = [
        # The defaults, grey and colour; every level and thread count.
        seed(rng, 8, 8, 1, 4.0, []), seed(rng, 6, 7, 3, 3.0, [], "avx2", 2), seed(rng, 5, 6, 2, 2.5, [], "portable", 3),
        seed(rng, 7, 5, 4, 1.5, [], "avx512", 2), seed(rng, 3, 3, 16, 6.0, [pair("SearchRadius", 1)], "emulated", 1),
        # Each option, as spelled and in other cases.
        seed(rng, 8, 7, 1, 2.0, [pair("PatchRadius", 1), pair("SearchRadius", 3), pair("h", 1.5)], "avx2", 3),
        seed(rng, 8, 8, 1, 2.0, [pair("PatchRadius", 0, 0b10101), pair("SearchRadius", 2, 0xff),
                                 pair("h", 0.8, 1)], "avx512", 1),
        seed(rng, 8, 6, 1, 3.0, [pair("K", 5), pair("SearchRadius", 3)], "portable", 2, special=True),
        seed(rng, 7, 8, 3, 3.0, [pair("Selection", "nearest"), pair("SearchRadius", 2)], "avx2", 1),
        seed(rng, 6, 8, 1, 3.0, [pair("Selection", "NEAREST"), pair("K", 40), pair("SearchRadius", 2)], "avx512", 3),
        seed(rng, 8, 5, 1, 2.0, [pair("K", 4), pair("Selection", "Window"), pair("SearchRadius", 2)], "default", 2),
        seed(rng, 8, 8, 2, 2.0, [pair("Selection", "window", 0b101), pair("K", 3, 1), pair("PatchRadius", 1)],
             "emulated", 2),
        # A later pair overrides an earlier one; fractions truncate.
        seed(rng, 8, 8, 1, 2.0, [pair("SearchRadius", 9), pair("PatchRadius", 2.7), pair("SearchRadius", 1.9),
                                 pair("h", 3.0), pair("h", 0.6)], "avx2", 2, special=True),
        # A window far past the image; special pixel values.
        seed(rng, 5, 4, 1, 1.0, [pair("SearchRadius", 12), pair("PatchRadius", 1)], "portable", 1, special=True),
        seed(rng, 4, 3, 1, 1.0, [pair("SearchRadius", 40), pair("K", 6)], "avx512", 2, special=True),
        # Images a few tiles tall and across (tiles of 64 x 32).
        seed(rng, 128, 8, 1, 5.0, [pair("PatchRadius", 0), pair("SearchRadius", 1)], "avx512", 3),
        seed(rng, 101, 8, 1, 5.0, [pair("PatchRadius", 0), pair("SearchRadius", 1), pair("K", 3)], "avx2", 2),
        seed(rng, 3, 30, 1, 5.0, [pair("PatchRadius", 1), pair("SearchRadius", 2)], "emulated", 3, special=True),
        # Bad pairs: no such option, no char array, a bad choice, values out
        # of range, a name with no value, too many channels.
        seed(rng, 4, 4, 1, 2.0, [pair("Patch", 1)]), seed(rng, 4, 4, 1, 2.0, [pair("PatchRadiusX", 1)]),
        seed(rng, 4, 4, 1, 2.0, [pair("SearchRadius", 1), pair("", 1)]), seed(rng, 4, 4, 1, 2.0, [pair(8, 1)]),
        seed(rng, 4, 4, 1, 2.0, [pair("Selection", "firstfit")]), seed(rng, 4, 4, 1, 2.0, [pair("Selection", "")]),
        seed(rng, 4, 4, 1, 2.0, [pair("Selection", "nearestx")]), seed(rng, 4, 4, 1, 2.0, [pair("Selection", 7)]),
        seed(rng, 4, 4, 1, 2.0, [pair("PatchRadius", -1.0)]), seed(rng, 4, 4, 1, 2.0, [pair("h", 0)]),
        seed(rng, 4, 4, 1, 2.0, [pair("h", float("inf"))]), seed(rng, 4, 4, 1, 2.0, [pair("K", 0.9)]),
        seed(rng, 4, 4, 1, 2.0, [pair("K", 2147483648.0)]), seed(rng, 4, 4, 1, -1.0, []),
        seed(rng, 4, 4, 1, 2.0, [pair("PatchRadius", 1073741824.0)]),
        seed(rng, 4, 4, 1, 2.0, [pair("h", 1.0), pair("K", 2)], drop_value=True),
        seed(rng, 2, 2, 17, 2.0, []),
        # The nearest selection's window bound: 255 x 255 candidates at most.
        seed(rng, 2, 257, 1, 2.0, [pair("SearchRadius", 200), pair("K", 2), pair("PatchRadius", 0)]),
    ]
    write(os.path.join(corpus, "nlmeans"), seeds)


if __name__ == "__main__":
    main()

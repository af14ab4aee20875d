#!/usr/bin/env python3
"""Times peer implementations of the benchmark workloads next to ours.

Peers (each skipped when its package is missing; Debian: python3-opencv,
python3-torch, python3-skimage; scripts/ensure-deps.sh installs them):
  - OpenCV fastNlMeansDenoising, 7 x 7 patch, 21 x 21 window, on the
    256 x 256 image, all threads (the work a W-match search plus its
    filtering does), against W-match (the search alone: 7 x 7 patches,
    radius 10, K = 9) on one and on all threads.
  - PyTorch W-gather: gather the 7*7*9 samples of every pixel, then one
    matrix product with the 441 x 8 weights, on all cores.
  - PyTorch W-scatter: the same terms added into the output with index_add_
    (in chunks of pixels, so the terms fit in memory), on all cores.
Ours: nlstack_bench's W-* benchmarks (fastest of a few repetitions).
With --python (needs the Python package: build/release/python, or
installed), the W-* workloads are also timed through nlstack's Python
functions and through the Octave modules in octave-cli, on the same inputs,
all threads, fastest of --repeat calls each: the Python wrapper's overhead.

With --torch-layer: nlstack.torch.StackConv's forward plus backward on a
512 x 512 float32 image (B = 8 kernels of 3 x 3 over K = 9 neighbours)
against the best pure-PyTorch equivalents (F.unfold of the clamped image,
the neighbours' patches gathered, then einsum, or one matmul per rank),
autograd giving their backward, on the same threads and neighbours.

With --denoise: denoising of scikit-image's photographs (camera 512 x 512,
coffee 400 x 600 in grey and colour, astronaut 512 x 512 in colour; with
--large also each resized to 2048 x 2048), Gaussian noise of sigma 0.05, 0.1
and 0.2 on [0, 1] (--sigmas) from a fixed seed: nlstack's bm3d (through
Python, defaults and the true sigma) and nlmeans (through octave-cli,
defaults and tuned) against OpenCV fastNlMeansDenoising /
fastNlMeansDenoisingColored (uint8 input, h tuned), scikit-image
denoise_nl_means (fast mode, h and patch distance tuned) and
cv2.xphoto.dctDenoising (its sigma tuned, scored without its last row and
column), each peer tuned per image against the clean one. PSNR and the
fastest of a few calls on one and on all threads side by side. OpenCV's
colour call has two filter strengths (luminance / colour), tuned separately.

The peers run on a stack of the same shape as peerseek's (9 neighbours per
pixel, within radius 10); their cost does not depend on which neighbours.

With --quality: nlmeans with sigma given and no other option (its settings
chosen per call) and with sigma estimated, against OpenCV and scikit-image
tuned per image, on the same photographs at sigma 0.05, 0.1 and 0.2
(through the Python package). With --speed: thread for thread (one and all
threads) against OpenCV's 7 x 7 / 21 x 21 NL-means on uint8, from
300 x 400 to 4096 x 4096, grey and colour, nlmeans with fixed settings and
with its settings chosen per call.

With --volume: volumes and video against DIPY, scikit-image and OpenCV's
fastNlMeansDenoisingMulti (bench/peers_volume.py says what and how; needs the
Python package).

Usage: bench/peers.py [--bench build/release/bench/nlstack_bench] [--repeat 5]
       bench/peers.py --denoise [--octave-dir build/release/octave] [--large]
       bench/peers.py --volume [--small]
       bench/peers.py --torch-layer [--size 512]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

M = N = 256
HR = HC = 3
L = 9
B = 8


def natural_image():
    rng = np.random.default_rng(7)
    x = np.arange(N)[None, :] / N
    y = np.arange(M)[:, None] / M
    v = 0.45 + 0.25 * np.sin(6 * x + 2 * y) * np.cos(4 * y - x)
    v = v + 0.3 * (((x - 0.3) ** 2 + (y - 0.6) ** 2) < 0.04)
    v = v - 0.25 * ((x > 0.65) & (y < 0.35))
    v = v + 0.05 * np.sin(40 * x) * np.sin(37 * y) + rng.normal(0, 0.02, (M, N))
    return np.clip(v, 0, 1)


def peer_like_stack():
    """MN x L pixel indices: the pixel itself, then 8 within radius 10."""
    rng = np.random.default_rng(11)
    r = np.tile(np.arange(M), N)
    c = np.repeat(np.arange(N), M)
    stack = np.empty((M * N, L), dtype=np.int64)
    stack[:, 0] = r + c * M
    for n in range(1, L):
        rr = np.clip(r + rng.integers(-10, 11, M * N), 0, M - 1)
        cc = np.clip(c + rng.integers(-10, 11, M * N), 0, N - 1)
        stack[:, n] = rr + cc * M
    return stack


def sample_indices(stack):
    """MN x (L*Er*Ec) clamped sample indices in tap order (n, dr, dc)."""
    q = stack
    qr, qc = q % M, q // M
    cols = []
    for n in range(L):
        for dr in range(-HR, HR + 1):
            for dc in range(-HC, HC + 1):
                rr = np.clip(qr[:, n] + dr, 0, M - 1)
                cc = np.clip(qc[:, n] + dc, 0, N - 1)
                cols.append(rr + cc * M)
    return np.stack(cols, axis=1)


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def time_opencv(repeat):
    try:
        import cv2
    except ImportError:
        return None
    img = (natural_image() * 255).astype(np.uint8)
    cv2.setNumThreads(os.cpu_count() or 1)
    return best_time(lambda: cv2.fastNlMeansDenoising(img, None, 10, 7, 21), repeat)


def time_torch(repeat):
    try:
        import torch
    except ImportError:
        return None, None
    torch.set_num_threads(os.cpu_count() or 1)
    idx = torch.from_numpy(sample_indices(peer_like_stack()))
    taps = idx.shape[1]
    image = torch.from_numpy(natural_image().flatten(order="F").copy())
    rng = np.random.default_rng(3)
    weights = torch.from_numpy(rng.normal(0, 0.05, (taps, B)))
    inputs = torch.from_numpy(rng.random((M * N, B)))

    def gather():
        return image[idx] @ weights  # MN x taps, then MN x B

    flat = idx.reshape(-1)
    chunk = 4096  # pixels per index_add_: 4096 * 441 * 8 doubles at a time

    def scatter():
        out = torch.zeros(M * N, B, dtype=torch.float64)
        for p0 in range(0, M * N, chunk):
            p1 = min(p0 + chunk, M * N)
            terms = (inputs[p0:p1, None, :] * weights[None, :, :]).reshape(-1, B)
            out.index_add_(0, flat[p0 * taps:p1 * taps], terms)
        return out

    return best_time(gather, repeat), best_time(scatter, repeat)


def ours(bench, repeat):
    if not os.path.exists(bench):
        return {}
    result = subprocess.run(
        [bench, "--benchmark_filter=^W-(match|gather|scatter)/", "--benchmark_format=json", f"--benchmark_repetitions={repeat}",
         "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True)
    times = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "min":
            name = re.split(r"/(?:min_time|iterations)", b["run_name"])[0]
            times[name] = b["real_time"] / 1e3 if b["time_unit"] == "ms" else b["real_time"]
    return times


def python_against_octave(repeat, rounds, octave_dir):
    """Seconds per call of each W-* workload: (name, Python, Octave)."""
    import tempfile
    import nlstack
    image = np.asfortranarray(natural_image())
    orientation = np.asfortranarray(1.2 + 0.3 * np.sin(0.01 * np.arange(M * N)).reshape((M, N), order="F"))
    table, _ = nlstack.peerseek(image, [3, 3, 4], 10)
    stack = nlstack.to_stack(table)
    rng = np.random.default_rng(3)
    bank = np.asfortranarray(rng.normal(0, 0.05, (7 * 7 * 9, B)))
    images = np.asfortranarray(rng.random((M * N, B)))
    calls = [
        ("W-match", "peerseek", (image, [3, 3, 4], 10), 2),
        ("W-steer", "tiltseek", (image, [3, 3, 4], orientation, 10), 2),
        ("W-gather (B = 8)", "stackgather", (image, bank, B, [7, 7, 9], stack), 1),
        ("W-scatter (B = 8)", "stackscatter", (images, bank, B, [7, 7, 9], [M, N], stack), 1),
        ("W-filtergrad (B = 8)", "stackfiltergrad", (image, images, B, [7, 7, 9], stack), 1),
    ]
    def time_python():
        return [best_time(lambda f=getattr(nlstack, m), a=a: f(*a), repeat) for _, m, a, _ in calls]

    with tempfile.TemporaryDirectory() as work:
        lines = [f"addpath('{octave_dir}');", "best = zeros(1, %d);" % len(calls)]
        for i, (_, module, arguments, nlhs) in enumerate(calls):
            names = []
            for j, a in enumerate(arguments):
                a = np.asarray(a, dtype=np.float64)
                shape = a.shape if a.ndim == 2 else (1, a.size)
                path = os.path.join(work, f"c{i}_{j}.bin")
                a.ravel(order="F").tofile(path)
                lines.append(f"fid = fopen('{path}'); a{j} = reshape(fread(fid, Inf, 'double'), {list(shape)}); fclose(fid);")
                names.append(f"a{j}")
            outputs = ", ".join(f"o{k}" for k in range(nlhs))
            lines += [f"best({i + 1}) = Inf;",
                      f"for r = 1:{repeat}, t = tic; [{outputs}] = {module}({', '.join(names)}); "
                      f"best({i + 1}) = min(best({i + 1}), toc(t)); end"]
        lines.append("printf('%.9f\\n', best);")
        script = os.path.join(work, "time_modules.m")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        # Rounds alternate between the two, so that a busy spell of a shared
        # machine falls on both; each keeps its fastest call.
        python = octave = [float("inf")] * len(calls)
        for _ in range(rounds):
            python = [min(a, b) for a, b in zip(python, time_python())]
            result = subprocess.run(["octave-cli", "--no-gui", "--norc", "--quiet", script], check=True,
                                    capture_output=True, text=True)
            octave = [min(a, float(b)) for a, b in zip(octave, result.stdout.split())]
    return [(name, p, o) for (name, _, _, _), p, o in zip(calls, python, octave)]
SIGMAS = (0.05, 0.1, 0.2)


def photographs(large):
    """(name, clean image in [0, 1]) pairs; None when scikit-image is missing."""
    try:
        from skimage import color, data, transform
    except ImportError:
        return None
    images = [("camera", data.camera() / 255.0), ("coffee grey", color.rgb2gray(data.coffee())),
              ("coffee", data.coffee() / 255.0), ("astronaut", data.astronaut() / 255.0)]
    if large:
        images += [(name + " 2048", transform.resize(img, (2048, 2048) + img.shape[2:], order=3))
                   for name, img in images]
    return [(name, np.asarray(img, dtype=np.float64)) for name, img in images]


def psnr(clean, x):
    return 10 * np.log10(1.0 / np.mean((np.asarray(x, dtype=np.float64) - clean) ** 2))


def tune(clean, settings, run, repeat, score=psnr):
    """The best score of run(setting) over the settings, its setting and the
    fastest of `repeat` calls of that setting."""
    best = None
    for setting in settings:
        value = score(clean, run(setting))
        if best is None or value > best[0]:
            best = (value, setting)
    return best[0], best[1], best_time(lambda: run(best[1]), repeat)


def cv2_or_none():
    try:
        import cv2
    except ImportError:
        return None
    return cv2


def opencv_denoise(clean, noisy, sigma, repeat):
    cv2 = cv2_or_none()
    if cv2 is None:
        return None
    cv2.setNumThreads(len(os.sched_getaffinity(0)))
    u8 = (np.clip(noisy, 0, 1) * 255).round().astype(np.uint8)
    colour = noisy.ndim == 3

    def run(s):
        h, h_colour, patch = s
        if colour:
            bgr = np.ascontiguousarray(u8[:, :, ::-1])
            out = cv2.fastNlMeansDenoisingColored(bgr, None, h, h_colour, patch, 21)[:, :, ::-1]
        else:
            out = cv2.fastNlMeansDenoising(u8, None, h, patch, 21)
        return out / 255.0

    large = clean.shape[0] > 1000
    patches = (5,) if large else (5, 7)
    s255 = sigma * 255
    hs = [round(f * s255, 1) for f in ((0.6, 0.8, 1.0, 1.2) if large else np.arange(0.45, 1.31, 0.08))]
    if colour:
        cs = [round(f * s255, 1) for f in ((0.4, 0.7, 1.0) if large else (0.15, 0.4, 0.65, 0.9, 1.15))]
        settings = [(h, c, p) for h in hs for c in cs for p in patches]
    else:
        settings = [(h, None, p) for h in hs for p in patches]
    score, setting, seconds = tune(clean, settings, run, repeat)
    # One thread too: all threads share the machine with whatever else runs.
    cv2.setNumThreads(1)
    one = best_time(lambda: run(setting), repeat)
    cv2.setNumThreads(len(os.sched_getaffinity(0)))
    return score, setting, seconds, one


def dct_denoise(clean, noisy, sigma, repeat):
    """cv2.xphoto.dctDenoising (float input), its sigma tuned; scored without
    its last row and column, which it leaves undefined."""
    cv2 = cv2_or_none()
    if cv2 is None or not hasattr(cv2, "xphoto"):
        return None
    colour = noisy.ndim == 3
    src = np.ascontiguousarray((noisy[:, :, ::-1] if colour else noisy) * 255, dtype=np.float32)

    def run(f):
        dst = np.zeros_like(src)
        cv2.xphoto.dctDenoising(src, dst, f * sigma * 255)
        out = dst.astype(np.float64) / 255
        return out[:, :, ::-1] if colour else out

    def score(clean_, out):
        return psnr(clean_[:-1, :-1], out[:-1, :-1])

    cv2.setNumThreads(len(os.sched_getaffinity(0)))
    factors = (1.0,) if clean.shape[0] > 1000 else (0.8, 1.0, 1.2)
    value, factor, seconds = tune(clean, factors, run, max(1, repeat // 2), score)
    cv2.setNumThreads(1)
    one = best_time(lambda: run(factor), max(1, repeat // 2))
    cv2.setNumThreads(len(os.sched_getaffinity(0)))
    return value, factor, seconds, one


def skimage_denoise(clean, noisy, sigma, repeat):
    try:
        from skimage.restoration import denoise_nl_means
    except ImportError:
        return None
    axis = -1 if noisy.ndim == 3 else None

    def run(s):
        f, distance = s
        return denoise_nl_means(noisy, patch_size=5, patch_distance=distance, h=f * sigma, sigma=sigma,
                                fast_mode=True, channel_axis=axis)

    settings = [(f, d) for f in (0.4, 0.5, 0.6, 0.7, 0.8, 0.9) for d in (6, 10)]
    if clean.shape[0] > 1000:
        settings = [(f, 6) for f in (0.5, 0.6, 0.7)]
    return tune(clean, settings, run, max(1, repeat // 2))


def bm3d_denoise(clean, noisy, sigma, repeat):
    """nlstack.bm3d with its defaults and the true sigma, on one and on all threads."""
    try:
        import nlstack
    except ImportError:
        return None
    image = np.asfortranarray(noisy)
    score = psnr(clean, nlstack.bm3d(image, sigma))
    with nlstack.threads(1):
        one = best_time(lambda: nlstack.bm3d(image, sigma), max(1, repeat // 2))
    every = best_time(lambda: nlstack.bm3d(image, sigma), repeat)
    return score, one, every


OCTAVE_FASTEST = """function t = fastest(call, repeat)
  t = Inf;
  for i = 1:repeat
    tic; call(); t = min(t, toc);
  end
end
"""

OCTAVE_TUNING = r"""
addpath(modules);
f = fopen(input, 'r'); s = fread(f, 3, 'double')'; clean = reshape(fread(f, prod(s), 'double'), s);
noisy = reshape(fread(f, prod(s), 'double'), s); fclose(f);
score = @(x) 10 * log10(1 / mean((x(:) - clean(:)) .^ 2));
out = fopen(output, 'w');
d = nlmeans(noisy, sigma);
setenv('NLSTACK_THREADS', '1'); t1 = fastest(@() nlmeans(noisy, sigma), repeat);
setenv('NLSTACK_THREADS', ''); ta = fastest(@() nlmeans(noisy, sigma), repeat);
fprintf(out, 'default %.4f %.6f %.6f\n', score(d), t1, ta);
best = -Inf;
for pr = patchRadii
  for ws = searchRadii
    for hf = hFactors
      v = score(nlmeans(noisy, sigma, 'PatchRadius', pr, 'SearchRadius', ws, 'h', hf * sigma));
      if v > best, best = v; setting = [pr ws hf]; end
    end
  end
end
call = @() nlmeans(noisy, sigma, 'PatchRadius', setting(1), 'SearchRadius', setting(2), 'h', setting(3) * sigma);
setenv('NLSTACK_THREADS', '1'); t1 = fastest(call, repeat);
setenv('NLSTACK_THREADS', ''); ta = fastest(call, repeat);
fprintf(out, 'tuned %.4f %.6f %.6f %d %d %.2f\n', best, t1, ta, setting);
fclose(out);
"""


def nlstack_denoise(clean, noisy, sigma, modules, repeat):
    if not os.path.exists(os.path.join(modules, "nlmeans.mex")):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        data_file, result_file = os.path.join(tmp, "image.bin"), os.path.join(tmp, "result.txt")
        shape = list(clean.shape) + [1] * (3 - clean.ndim)
        with open(data_file, "wb") as f:
            np.array(shape, dtype=np.float64).tofile(f)
            clean.reshape(shape).flatten(order="F").tofile(f)
            noisy.reshape(shape).flatten(order="F").tofile(f)
        large = clean.shape[0] > 1000
        grid = ("patchRadii = [1 2 3]; searchRadii = [5 7 10]; hFactors = 0.4:0.1:1.2;" if not large else
                "patchRadii = 2; searchRadii = [5 7]; hFactors = 0.5:0.1:0.8;")
        script = (f"modules = '{modules}'; input = '{data_file}'; output = '{result_file}'; sigma = {sigma}; "
                  f"repeat = {repeat}; {grid}" + OCTAVE_TUNING)
        with open(os.path.join(tmp, "fastest.m"), "w") as f:
            f.write(OCTAVE_FASTEST)
        with open(os.path.join(tmp, "tuning.m"), "w") as f:
            f.write(script)
        run = subprocess.run(["octave-cli", "--no-gui", "--norc", "--no-history", "--quiet", "tuning.m"], cwd=tmp,
                             capture_output=True, text=True)
        if not os.path.exists(result_file):
            sys.exit("octave-cli failed:\n" + run.stderr)
        rows = {}
        with open(result_file) as f:
            for line in f:
                parts = line.split()
                rows[parts[0]] = [float(x) for x in parts[1:]]
        return rows


def denoise_table(modules, repeat, large, sigmas, only_large):
    images = photographs(large)
    if images is None:
        print("scikit-image is missing (Debian: python3-skimage): no photographs to denoise")
        return 1
    if only_large:
        images = [(name, img) for name, img in images if img.shape[0] > 1000]
    cores = len(os.sched_getaffinity(0))
    print(f"denoising, {cores} cores for 'all threads'; time = fastest of {repeat} calls (scikit-image: one thread)")
    print(f"{'image, sigma':26} {'method':46} {'PSNR dB':>8} {'1 thread s':>11} {'all s':>9}")

    def row(label, score, one, every=None):
        one_text = f"{one:11.4f}" if one is not None else f"{'':11}"
        every_text = f"{every:9.4f}" if every is not None else ""
        print(f"{'':26} {label:46} {score:8.2f} {one_text} {every_text}")

    for sigma in sigmas:
        for name, clean in images:
            rng = np.random.default_rng(2024)
            noisy = clean + sigma * rng.standard_normal(clean.shape)
            size = "x".join(str(n) for n in clean.shape)
            print(f"{name + ' ' + size + ', ' + str(sigma):26} {'noisy input':46} {psnr(clean, noisy):8.2f}")
            cv = opencv_denoise(clean, noisy, sigma, repeat)
            sk = skimage_denoise(clean, noisy, sigma, repeat)
            dct = dct_denoise(clean, noisy, sigma, repeat)
            ours = nlstack_denoise(clean, noisy, sigma, modules, repeat)
            bm = bm3d_denoise(clean, noisy, sigma, repeat)
            peers = []
            if cv is not None:
                h_text = f"h={cv[1][0]}" + (f"/{cv[1][1]}" if cv[1][1] is not None else "")
                row(f"OpenCV NL-means {h_text}, {cv[1][2]}x{cv[1][2]}, 21x21", cv[0], cv[3], cv[2])
                peers.append(cv[0])
            else:
                print(f"{'':26} {'OpenCV (python3-opencv missing)':46}")
            if sk is not None:
                row(f"scikit-image NL-means h={sk[1][0]}s, 5x5, distance {sk[1][1]}", sk[0], sk[2])
                peers.append(sk[0])
            if dct is not None:
                row(f"OpenCV dctDenoising {dct[1]:.1f} sigma (w/o last row, col)", dct[0], dct[3], dct[2])
            if ours is not None:
                d, t = ours["default"], ours["tuned"]
                row("nlmeans defaults", d[0], d[1], d[2])
                row(f"nlmeans pr={int(t[3])} ws={int(t[4])} h={t[5]:.1f}s", t[0], t[1], t[2])
            if bm is not None:
                row("bm3d defaults", bm[0], bm[1], bm[2])
                if peers:
                    print(f"{'':26} {'bm3d - better NL-means peer':46} {bm[0] - max(peers):8.2f}")
    return 0


def quality_table(sigmas):
    """nlmeans with sigma alone (settings chosen per call) and with sigma estimated, against OpenCV and
    scikit-image each tuned per image, at several noise levels; nlstack through Python."""
    import nlstack
    images = photographs(False)
    if images is None:
        print("scikit-image is missing (Debian: python3-skimage): no photographs to denoise")
        return 1
    print("PSNR dB; peers tuned per image against the clean one; nlmeans: sigma given, no other option "
          "(its chosen pr/ws/h), and sigma estimated")
    print(f"{'image':12} {'sigma':>5} {'noisy':>6} {'OpenCV':>7} {'skimage':>8} {'nlmeans':>8} {'estimated':>10} "
          f"{'chosen':>14} {'sigma est/true':>15}")
    for name, clean in images:
        for sigma in sigmas:
            rng = np.random.default_rng(2024)
            noisy = clean + sigma * rng.standard_normal(clean.shape)
            cv = opencv_denoise(clean, noisy, sigma, 1)
            sk = skimage_denoise(clean, noisy, sigma, 1)
            out, chosen = nlstack.nlmeans(noisy, sigma, return_settings=True)
            est, estimated = nlstack.nlmeans(noisy, return_settings=True)
            ratio = "/".join(f"{v / sigma:.3f}" for v in estimated["sigma"])
            setting = f"{chosen['patch_radius']},{chosen['search_radius']},{chosen['h'] / sigma:.2f}s"
            print(f"{name:12} {sigma:5.2f} {psnr(clean, noisy):6.2f} {cv[0] if cv else float('nan'):7.2f} "
                  f"{sk[0] if sk else float('nan'):8.2f} {psnr(clean, out):8.2f} {psnr(clean, est):10.2f} "
                  f"{setting:>14} {ratio:>15}", flush=True)
    return 0


def speed_table(sizes, repeat):
    """Thread for thread: OpenCV's NL-means (7 x 7 patches, 21 x 21 window, uint8) against nlmeans with
    its settings chosen per call and with fixed ones (5 x 5 grey / 3 x 3 x 3 colour, 15 x 15), on one and
    on all threads, grey and colour, at each size."""
    import cv2
    import nlstack
    from skimage import data, transform
    cores = len(os.sched_getaffinity(0))
    base = {"grey": data.camera() / 255.0, "colour": data.astronaut() / 255.0}
    print(f"seconds, fastest of {repeat}; ratio = OpenCV / nlmeans at the same thread count (1 and {cores})")
    print(f"{'size':>10} {'image':>6} {'thr':>3} {'OpenCV':>8} {'fixed':>8} {'chosen':>8} {'(setting)':>10} "
          f"{'CV/fixed':>9} {'CV/chosen':>10}")
    for M, N in sizes:
        for kind, img in base.items():
            clean = transform.resize(img, (M, N) + img.shape[2:], order=1)
            rng = np.random.default_rng(1)
            noisy = clean + 0.1 * rng.standard_normal(clean.shape)
            u8 = (np.clip(noisy, 0, 1) * 255).round().astype(np.uint8)
            colour = kind == "colour"
            pr = 1 if colour else 2
            fortran = np.asfortranarray(noisy)
            for threads in (1, cores):
                cv2.setNumThreads(threads)
                if colour:
                    bgr = np.ascontiguousarray(u8[:, :, ::-1])
                    cv_s = best_time(lambda: cv2.fastNlMeansDenoisingColored(bgr, None, 10, 10, 7, 21), repeat)
                else:
                    cv_s = best_time(lambda: cv2.fastNlMeansDenoising(u8, None, 10, 7, 21), repeat)
                with nlstack.threads(threads):
                    fixed = best_time(lambda: nlstack.nlmeans(fortran, 0.1, patch_radius=pr, search_radius=7,
                                                              h=0.07), repeat)
                    chosen_s = best_time(lambda: nlstack.nlmeans(fortran, 0.1), repeat)
                    st = nlstack.nlmeans(fortran, 0.1, return_settings=True)[1]
                setting = f"{st['patch_radius']},{st['search_radius']},{st['h'] / 0.1:.2f}"
                print(f"{f'{M}x{N}':>10} {kind:>6} {threads:3d} {cv_s:8.3f} {fixed:8.3f} {chosen_s:8.3f} "
                      f"{setting:>10} {cv_s / fixed:8.1f}x {cv_s / chosen_s:9.1f}x", flush=True)
    cv2.setNumThreads(cores)
    return 0


def torch_layer_table(repeat, size, rounds):
    """StackConv forward + backward against pure PyTorch on the same batch, neighbours and threads."""
    import torch
    import torch.nn.functional as F

    import nlstack
    import nlstack.torch as nt

    threads = nlstack.get_num_threads()
    torch.set_num_threads(threads)
    rng = np.random.default_rng(5)
    Bk, K = 8, 9
    x = torch.from_numpy(rng.random((1, 1, size, size)).astype(np.float32)).requires_grad_()
    neighbours = nt.find_neighbours(x, patch_radius=2, search_radius=7, k=K)
    layer = nt.StackConv(1, Bk, 3, K)
    weight = layer.weight.detach().clone().requires_grad_()
    grad = torch.from_numpy(rng.standard_normal((1, Bk, size, size)).astype(np.float32))
    idx = neighbours.reshape(-1)                                  # (H*W*K), C-order pixel numbers

    def unfold_gather_einsum(xx, ww):
        patches = F.unfold(F.pad(xx, (1, 1, 1, 1), mode="replicate"), 3)[0]      # (9, H*W): clamped 3 x 3
        samples = patches[:, idx].reshape(9, size * size, K)                        # (taps, pixels, ranks)
        out = torch.einsum("tpk,bkt->bp", samples, ww[:, 0].reshape(Bk, K, 9))
        return out.reshape(1, Bk, size, size)

    def index_select_matmul(xx, ww):
        patches = F.unfold(F.pad(xx, (1, 1, 1, 1), mode="replicate"), 3)[0]
        samples = patches.t().index_select(0, idx).reshape(size * size, K * 9)     # (pixels, ranks x taps)
        return (samples @ ww[:, 0].reshape(Bk, K * 9).t()).t().reshape(1, Bk, size, size)

    def per_rank_matmul(xx, ww):
        patches = F.unfold(F.pad(xx, (1, 1, 1, 1), mode="replicate"), 3)[0]
        nb = neighbours.reshape(size * size, K)
        out = 0
        for k in range(K):
            out = out + patches[:, nb[:, k]].t() @ ww[:, 0, k].reshape(Bk, 9).t()    # (pixels, B)
        return out.t().reshape(1, Bk, size, size)

    def step(forward, xx, ww):  # the layer alone: its output's gradient given
        xx.grad = ww.grad = None
        forward(xx, ww).backward(grad)

    ours = lambda: step(lambda a, b: nt.stack_conv(a, b, neighbours), x, layer.weight)
    peers = {"PyTorch unfold + gather + einsum": lambda: step(unfold_gather_einsum, x, weight),
             "PyTorch unfold + index_select + matmul": lambda: step(index_select_matmul, x, weight),
             "PyTorch unfold + per-rank gather + matmul": lambda: step(per_rank_matmul, x, weight)}
    with torch.no_grad():
        reference = nt.stack_conv(x, layer.weight, neighbours)
        for name, f in (("einsum", unfold_gather_einsum), ("index_select", index_select_matmul),
                        ("matmul", per_rank_matmul)):
            assert torch.allclose(f(x, layer.weight), reference, rtol=1e-4, atol=1e-4), name
    times = {name: [] for name in peers}
    mine = []
    for _ in range(rounds):  # in turn, so that every row sees the same load
        mine.append(best_time(ours, repeat))
        for name, f in peers.items():
            times[name].append(best_time(f, repeat))
    print(f"StackConv forward + backward, 1 x 1 x {size} x {size} float32, B = {Bk}, K = {K}, 3 x 3, "
          f"{threads} threads (nlstack and torch)")
    print(f"{'implementation':44} {'ms':>9} {'peer/ours':>10}")
    print(f"{'nlstack.torch StackConv':44} {min(mine) * 1e3:9.1f}")
    for name, t in times.items():
        print(f"{name:44} {min(t) * 1e3:9.1f} {min(t) / min(mine):9.1f}x")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "bench",
                                                        "nlstack_bench"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--python", action="store_true",
                        help="also time the W-* workloads through Python against the Octave modules")
    parser.add_argument("--rounds", type=int, default=3, help="--python: alternating rounds of both")
    parser.add_argument("--octave-dir", default=os.path.join(os.path.dirname(__file__), "..", "build", "release",
                                                             "octave"))
    parser.add_argument("--denoise", action="store_true", help="the denoising table instead")
    parser.add_argument("--large", action="store_true", help="--denoise: also at 2048 x 2048")
    parser.add_argument("--volume", action="store_true", help="the volumes and video table instead")
    parser.add_argument("--small", action="store_true", help="--volume: leave out the 256^3 phantom")
    parser.add_argument("--only-large", action="store_true", help="--denoise: at 2048 x 2048 alone")
    parser.add_argument("--sigmas", type=float, nargs="+", default=list(SIGMAS), help="--denoise: noise sigmas")
    parser.add_argument("--torch-layer", action="store_true",
                        help="nlstack.torch.StackConv forward + backward against pure PyTorch")
    parser.add_argument("--size", type=int, default=512, help="--torch-layer: image side")
    parser.add_argument("--quality", action="store_true",
                        help="nlmeans with sigma alone and estimated against tuned peers, sigma 0.05, 0.1, 0.2")
    parser.add_argument("--speed", action="store_true",
                        help="nlmeans (chosen and fixed settings) against OpenCV, 300 x 400 to 4096 x 4096")
    args = parser.parse_args()
    if args.quality:
        return quality_table((0.05, 0.1, 0.2))
    if args.speed:
        return speed_table([(300, 400), (512, 512), (1024, 1024), (2048, 2048), (4096, 4096)], args.repeat)
    if args.volume:
        import peers_volume
        return peers_volume.main(large=not args.small)
    if args.torch_layer:
        return torch_layer_table(args.repeat, args.size, args.rounds)
    if args.denoise:
        return denoise_table(os.path.abspath(args.octave_dir), args.repeat, args.large or args.only_large,
                             args.sigmas, args.only_large)
    if args.python:
        print(f"{'workload':22} {'Python s':>10} {'Octave s':>10} {'Python/Octave':>14}")
        for name, p, o in python_against_octave(args.repeat, args.rounds, os.path.abspath(args.octave_dir)):
            print(f"{name:22} {p:10.5f} {o:10.5f} {p / o:14.3f}")
        return 0

    cv = time_opencv(args.repeat)
    tg, ts = time_torch(args.repeat)
    mine = ours(args.bench, args.repeat)
    rows = [
        ("W-gather (B = 8)", "PyTorch gather + matmul", tg, "W-gather"),
        ("W-scatter (B = 8)", "PyTorch index_add_", ts, "W-scatter"),
        ("W-match", "OpenCV fastNlMeansDenoising 7x7/21x21", cv, "W-match"),
    ]
    print(f"{'workload':20} {'peer':40} {'peer s':>9} {'ours 1 thr s':>13} {'ours all s':>11} "
          f"{'peer/ours all':>14}")
    for workload, peer, t, key in rows:
        peer_s = f"{t:9.4f}" if t is not None else "  skipped"
        one = mine.get(f"{key}/fast_1_thread")
        all_ = mine.get(f"{key}/fast_all_threads")
        ratio = f"{t / all_:13.1f}x" if t is not None and all_ else f"{'-':>14}"
        print(f"{workload:20} {peer:40} {peer_s} {one if one is None else f'{one:13.4f}'!s:>13} "
              f"{all_ if all_ is None else f'{all_:11.4f}'!s:>11} {ratio}")
    for name in sorted(mine):
        print(f"  nlstack_bench {name}: {mine[name]:.4f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""bench/peers.py --volume: nonlocal means on volumes and video against DIPY, scikit-image and OpenCV.

Data (all on [0, 1], noise from fixed seeds):
  - DIPY's shipped MRI samples (dipy/data/files, read with nibabel):
    aniso_vox (58 x 58 x 24, 4 x 4 x 5 mm voxels) enlarged to 128 x 128 x 64
    (cubic), as the issue measured it, and S0_10slices (128 x 128 x 10);
  - a phantom of ellipsoids over a smooth field at 128^3 and 256^3;
  - a video: scikit-image's camera, 16 frames of 192 x 192 cut from it as it
    moves by a random walk of up to 3 pixels a frame.
Noise: Gaussian and Rician (the magnitude of the clean value plus complex
Gaussian noise) of 5% and 10% of the maximum.

Methods (PSNR against the clean data, time of one call):
  - nlstack nlmeans, 'Volume' true, its defaults ('Noise' 'rician' on Rician
    data), and for Gaussian noise tuned over h;
  - DIPY nlmeans (Debian's python3-dipy): its defaults (patch radius 1,
    block radius 5), rician=True on Rician data, rician=False on Gaussian
    data, the true sigma, and for Gaussian noise tuned over sigma's factor;
  - scikit-image's 3-D denoise_nl_means (fast mode, one thread: it has no
    threads), tuned over h;
  - video: OpenCV fastNlMeansDenoisingMulti on the 8-bit frames (each frame
    from its temporal window of 5, 3 and 1 at the ends), tuned over h,
    against nlmeans with patches 5 x 5 x 1 in windows of 15 x 15 x 5,
    11 x 11 x 5 and 11 x 11 x 3, each tuned over h.
Times on one thread and on all (nlstack.threads, DIPY's num_threads,
cv2.setNumThreads); on 256^3 only the 5% rows, and no 1-thread DIPY or
scikit-image rows (minutes each); DIPY is tuned at 5% only. Peak memory:
the largest resident size a call adds to its process beyond the input
(VmHWM after clear_refs in a fresh process, the modules loaded first), over
the volume's own bytes.
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

CORES = len(os.sched_getaffinity(0))
DIPY_FILES = "/usr/lib/python3/dist-packages/dipy/data/files"


def psnr(clean, x):
    return 10 * np.log10(1.0 / np.mean((np.asarray(x, dtype=np.float64) - clean) ** 2))


def timed(fn):
    """The output and the fastest of three calls (one call when it takes over ten seconds)."""
    best = None
    for _ in range(3):
        start = time.perf_counter()
        out = fn()
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
        if seconds > 10:
            break
    return out, best


# ---------------------------------------------------------------- data

def mri_samples():
    import nibabel
    from scipy import ndimage
    aniso = nibabel.load(os.path.join(DIPY_FILES, "aniso_vox.nii.gz")).get_fdata()
    aniso = ndimage.zoom(aniso, (128 / 58, 128 / 58, 64 / 24), order=3)
    s0 = nibabel.load(os.path.join(DIPY_FILES, "S0_10slices.nii.gz")).get_fdata()[..., 0]
    return [("MRI aniso_vox 128x128x64", aniso), ("MRI S0_10slices 128x128x10", s0)]


def phantom(n):
    r = [np.linspace(-1, 1, n)[:, None, None], np.linspace(-1, 1, n)[None, :, None], np.linspace(-1, 1, n)[None, None, :]]
    v = 0.3 + 0.1 * np.sin(3 * r[0] + 2 * r[1]) * np.cos(2 * r[2])
    for centre, axes, value in (((0, 0, 0), (0.8, 0.6, 0.7), 0.35), ((0.2, -0.1, 0.1), (0.3, 0.25, 0.35), 0.25),
                                ((-0.35, 0.25, -0.2), (0.15, 0.2, 0.15), -0.3), ((0.3, 0.35, -0.3), (0.1, 0.1, 0.2), 0.2)):
        inside = sum(((r[a] - centre[a]) / axes[a]) ** 2 for a in range(3)) < 1
        v = v + value * inside
    return np.asfortranarray(v)


def normalised(volume):
    volume = np.clip(np.asarray(volume, dtype=np.float64), 0, None)
    return np.asfortranarray(volume / volume.max())


def video(frames=16, size=192):
    from skimage import data
    photo = data.camera() / 255.0
    rng = np.random.default_rng(30)
    r, c = 150, 150
    out = np.empty((size, size, frames))
    for f in range(frames):
        out[:, :, f] = photo[r:r + size, c:c + size]
        r = int(np.clip(r + rng.integers(-3, 4), 0, photo.shape[0] - size))
        c = int(np.clip(c + rng.integers(-3, 4), 0, photo.shape[1] - size))
    return np.asfortranarray(out)


def noisy_of(clean, kind, level, seed):
    rng = np.random.default_rng(seed)
    sigma = level * clean.max()
    if kind == "gaussian":
        return np.asfortranarray(clean + sigma * rng.standard_normal(clean.shape)), sigma
    real = clean + sigma * rng.standard_normal(clean.shape)
    imaginary = sigma * rng.standard_normal(clean.shape)
    return np.asfortranarray(np.sqrt(real ** 2 + imaginary ** 2)), sigma


# ---------------------------------------------------------------- methods

def ours(noisy, sigma, threads, **options):
    import nlstack
    with nlstack.threads(threads):
        return nlstack.nlmeans(noisy, sigma, volume=True, **options)


def dipy(noisy, sigma, threads, rician, factor=1.0):
    from dipy.denoise.nlmeans import nlmeans
    return nlmeans(np.ascontiguousarray(noisy), factor * sigma, rician=rician, num_threads=threads)


def skimage3d(noisy, sigma, factor):
    from skimage.restoration import denoise_nl_means
    return denoise_nl_means(noisy, patch_size=3, patch_distance=5, h=factor * sigma, sigma=sigma, fast_mode=True,
                            channel_axis=None)


PEAK_SCRIPT = r"""
import sys, numpy as np
sys.path.insert(0, {bench!r})
import peers_volume as pv
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field))
noisy = np.load({path!r})
small = noisy
noisy = np.asfortranarray(noisy[:8, :8, :8])
out = {call}  # loads the modules and starts the threads
noisy = small
del out
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak resident size starts again from the current one
before = status("VmRSS:")
out = {call}
print((status("VmHWM:") - before) * 1024 / noisy.nbytes)
"""


def peak_ratio(noisy, call):
    """The resident memory a call adds at its peak, over the volume's bytes, in a fresh process."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "noisy.npy")
        np.save(path, noisy)
        script = PEAK_SCRIPT.format(bench=os.path.dirname(os.path.abspath(__file__)), path=path, call=call)
        env = dict(os.environ)
        result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
        try:
            return float(result.stdout.split()[-1])
        except (IndexError, ValueError):
            return float("nan")


def row(name, method, score, one, everything, peak=None, note=""):
    fmt = lambda t: f"{t:9.3f}" if t is not None else f"{'-':>9}"
    peak_text = f"{peak:6.2f}x" if peak is not None else f"{'':7}"
    print(f"{name:30} {method:46} {score:7.2f} {fmt(one)} {fmt(everything)} {peak_text} {note}", flush=True)


def volume_rows(name, clean, kind, level, large):
    noisy, sigma = noisy_of(clean, kind, level, 2024)
    label = f"{name} {kind} {int(level * 100)}%"
    row(label, "noisy input", psnr(clean, noisy), None, None)
    rician = kind == "rician"
    noise = {"noise": "rician"} if rician else {}
    # Ours, defaults.
    out, all_t = timed(lambda: ours(noisy, sigma, CORES, **noise))
    _, one_t = timed(lambda: ours(noisy, sigma, 1, **noise))
    call = f"pv.ours(noisy, {sigma!r}, {CORES}, **{noise!r})"
    row("", "nlstack nlmeans defaults (3x3x3, 9x9x9)", psnr(clean, out), one_t, all_t, peak_ratio(noisy, call))
    ours_default = (psnr(clean, out), one_t, all_t)
    if not rician:
        best = max(((psnr(clean, ours(noisy, sigma, CORES, h=f * sigma)), f) for f in (0.6, 0.8, 0.9, 1.0)))
        _, t = timed(lambda: ours(noisy, sigma, CORES, h=best[1] * sigma))
        row("", f"nlstack nlmeans h={best[1]}s", best[0], None, t)
    # DIPY, its defaults; Gaussian also tuned over sigma's factor.
    out, all_d = timed(lambda: dipy(noisy, sigma, CORES, rician))
    one_d = None if large else timed(lambda: dipy(noisy, sigma, 1, rician))[1]
    call = f"pv.dipy(noisy, {sigma!r}, {CORES}, {rician})"
    row("", f"DIPY nlmeans defaults (3x3x3, 11x11x11), rician={rician}", psnr(clean, out), one_d, all_d,
        peak_ratio(noisy, call), ratio_note(ours_default, one_d, all_d))
    if not rician and not large and level < 0.1:
        best = max(((psnr(clean, dipy(noisy, sigma, CORES, False, f)), f) for f in (0.6, 0.8, 1.2)),
                   default=None)
        best = max(best, (psnr(clean, out), 1.0))
        row("", f"DIPY nlmeans tuned: sigma x {best[1]}", best[0], None, None)
    if not large:
        best = max(((psnr(clean, skimage3d(noisy, sigma, f)), f) for f in ((0.6, 0.8, 1.0) if not rician else (0.8,))))
        _, t = timed(lambda: skimage3d(noisy, sigma, best[1]))
        row("", f"scikit-image 3-D fast, 3x3x3, 11x11x11, h={best[1]}s", best[0], t, None)


def ratio_note(ours_row, one_peer, all_peer):
    parts = []
    if one_peer is not None:
        parts.append(f"{one_peer / ours_row[1]:.1f}x ours 1 thr")
    parts.append(f"{all_peer / ours_row[2]:.1f}x ours all")
    return "peer time = " + ", ".join(parts)


def video_rows(kind_level):
    import cv2
    clean = video()
    level = kind_level
    noisy, sigma = noisy_of(clean, "gaussian", level, 77)
    label = f"video 192x192x16 gaussian {int(level * 100)}%"
    row(label, "noisy input", psnr(clean, noisy), None, None)
    u8 = [np.ascontiguousarray((np.clip(noisy[:, :, f], 0, 1) * 255).round().astype(np.uint8))
          for f in range(clean.shape[2])]

    def multi(h):
        frames = []
        for f in range(len(u8)):
            window = 2 * min(2, f, len(u8) - 1 - f) + 1  # 5 frames, fewer at the ends (OpenCV centres it)
            frames.append(cv2.fastNlMeansDenoisingMulti(u8, f, window, None, h, 7, 21))
        return np.stack(frames, axis=2) / 255.0

    cv2.setNumThreads(CORES)
    best = max(((psnr(clean, multi(h)), h) for h in range(6, 31, 3)))
    _, all_cv = timed(lambda: multi(best[1]))
    cv2.setNumThreads(1)
    _, one_cv = timed(lambda: multi(best[1]))
    cv2.setNumThreads(CORES)
    for window in ([7, 7, 2], [5, 5, 2], [5, 5, 1]):
        video_radii = {"patch_radius": [2, 2, 0], "search_radius": window}
        ours_best = max(((psnr(clean, ours(noisy, sigma, CORES, h=f * sigma, **video_radii)), f)
                         for f in (0.5, 0.6, 0.7, 0.8)))
        _, all_o = timed(lambda: ours(noisy, sigma, CORES, h=ours_best[1] * sigma, **video_radii))
        _, one_o = timed(lambda: ours(noisy, sigma, 1, h=ours_best[1] * sigma, **video_radii))
        extent = "x".join(str(2 * w + 1) for w in window)
        row("", f"nlstack nlmeans 5x5x1, {extent}, h={ours_best[1]}s", ours_best[0], one_o, all_o, None,
            f"OpenCV time = {one_cv / one_o:.1f}x ours 1 thr, {all_cv / all_o:.1f}x ours all")
    row("", f"OpenCV fastNlMeansDenoisingMulti 7x7, 21x21, 5 frames, h={best[1]}", best[0], one_cv, all_cv)


def main(large=True):
    try:
        import dipy  # noqa: F401
        import nibabel  # noqa: F401
    except ImportError:
        print("DIPY or nibabel is missing (Debian: python3-dipy python3-nibabel; scripts/ensure-deps.sh)")
        return 1
    print(f"nonlocal means on volumes; {CORES} threads for 'all'; fastest of 3 calls (1 over 10 s); "
          "peak = memory a call adds / volume")
    print(f"{'data':30} {'method':46} {'PSNR dB':>7} {'1 thr s':>9} {'all s':>9} {'peak':>7}")
    sets = [(name, normalised(v), False) for name, v in mri_samples()]
    sets += [("phantom 128^3", normalised(phantom(128)), False)]
    if large:
        sets += [("phantom 256^3", normalised(phantom(256)), True)]
    for name, clean, big in sets:
        for kind in ("rician", "gaussian"):
            for level in ((0.05,) if big else (0.05, 0.10)):
                volume_rows(name, clean, kind, level, big)
    for level in (0.05, 0.10):
        video_rows(level)
    return 0


if __name__ == "__main__":
    sys.exit(main("--small" not in sys.argv))

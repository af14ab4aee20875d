#!/usr/bin/env python3
"""Learn the kernels of a nonlocal filter with PyTorch: the model of
demo/nlstack_training_demo.m, trained with a torch.optim optimizer.

The model is one step u = f - sum_b W_b' phi'(W_b f): f the noisy image,
W_b the stack convolution with kernel b (3 x 3 samples over the K = 5
neighbours that nlstack.torch.find_neighbours gives for f with 5 x 5
patches in an 11 x 11 window), W_b' its transpose and phi the Charbonnier
penalty sqrt(z^2 + 0.05^2) - 0.05. Six kernels start as small nonlocal and
local differences and are trained with Adam on 1/2 ||u - g||^2 over a
batch of two noisy crops of the left half of Octave's penny, in float32
(N, 1, H, W) tensors as a PyTorch model holds them; the right half is held
out.
Writes training_loss.png, training_kernels.png and training_montage.png.

    python3 demo/python/train.py [--size 128] [--iterations 200] [--output DIR]

Run with the interpreter the build found, the package on its path (build/release/python/python3)
or after pip install.
"""

import argparse
import glob
import os
import pathlib
import time

import numpy as np
import torch

import nlstack
import nlstack.torch as nt

PATCH_RADIUS, SEARCH_RADIUS, K = 2, 5, 5
B, EPSILON = 6, 0.05
L = K
KL = 9 * L
SEED = 7


def penny(n):
    """The centre n x n of Octave's penny.mat (package octave-common), scaled to about [0, 1]."""
    files = sorted(glob.glob("/usr/share/octave/*/data/penny.mat"))
    if not files:
        raise SystemExit("penny.mat not found: it comes with Octave (package octave-common)")
    lines = pathlib.Path(files[-1]).read_text().splitlines()
    rows = int(next(l for l in lines if l.startswith("# rows:")).split(":")[1])
    values = [float(v) for l in lines if l and not l.startswith("#") for v in l.split()]
    image = np.array(values).reshape(rows, -1) / 255
    first = (image.shape[0] - n) // 2
    return image[first:first + n, first:first + n]


def batch(clean, noisy):
    """Crops of equal size as one float32 (N, 1, H, W) batch, with their neighbours."""
    def tensor(images):
        return torch.from_numpy(np.stack(images)[:, None].astype(np.float32))
    f = tensor(noisy)
    return {"clean": tensor(clean), "noisy": f,
            "neighbours": nt.find_neighbours(f, patch_radius=PATCH_RADIUS, search_radius=SEARCH_RADIUS, k=K)}


def model(layer, c):
    """u = f - sum_b W_b' phi'(W_b f)."""
    f = c["noisy"]
    z = layer(f, c["neighbours"])
    return f - layer.transpose(z / torch.sqrt(z * z + EPSILON ** 2), c["neighbours"])


def loss_of(layer, c):
    return 0.5 * ((model(layer, c) - c["clean"]) ** 2).sum()


def psnr(u, g):
    return 10 * np.log10(1 / np.mean((np.asarray(u) - np.asarray(g)) ** 2))


def as_weight(bank):
    """A (Kl, B) bank of the modules' layout (mirrored) as StackConv's (B, 1, L, 3, 3) correlation weight."""
    kernels = bank.reshape((3, 3, L, -1), order="F")[::-1, ::-1, ::-1]
    return torch.from_numpy(np.ascontiguousarray(np.transpose(kernels, (3, 2, 0, 1))[:, None]).astype(np.float32))


def as_bank(weight):
    """The inverse of `as_weight`."""
    kernels = np.transpose(weight.detach().numpy()[:, 0].astype(np.float64), (2, 3, 1, 0))[::-1, ::-1, ::-1]
    return kernels.reshape((KL, -1), order="F")


def initial_bank():
    """Rank 0 minus rank b, and the pixel minus its right and lower neighbour, plus seeded noise.

    Weight (i, j, k) of a kernel applies to offset (1-i, 1-j) of rank L-1-k.
    """
    def centre(rank):
        return (L - 1 - rank) * 9 + 4
    bank = np.zeros((KL, B))
    for b in range(L - 1):
        bank[centre(0), b], bank[centre(b + 1), b] = 1, -1
    bank[[centre(0), centre(0) + 3], L - 1] = [1, -1]
    bank[[centre(0), centre(0) + 1], L] = [1, -1]
    return 0.03 * (bank + 0.1 * np.random.default_rng(SEED + 1).standard_normal((KL, B)))


def grey_png(path, image):
    import matplotlib.pyplot as plt
    plt.imsave(path, np.clip(image, 0, 1), cmap="gray", vmin=0, vmax=1)


def montage(images, scale=2, gap=4):
    height = images[0].shape[0] * scale
    tiles = []
    for i, image in enumerate(images):
        if i:
            tiles.append(np.ones((height, gap)))
        tiles.append(np.kron(np.clip(image, 0, 1), np.ones((scale, scale))))
    return np.hstack(tiles)


def kernels_picture(bank, scale=16, gap=4):
    """Each kernel as applied: tile n shows rank n at row offsets -1..1 (down), column offsets -1..1 (right)."""
    rows = []
    for b in range(bank.shape[1]):
        weights = bank[:, b].reshape((3, 3, L), order="F")[::-1, ::-1, ::-1]
        weights = 0.5 + 0.5 * weights / np.abs(weights).max()
        tiles = []
        for n in range(L):
            if n:
                tiles.append(np.ones((3 * scale, gap)))
            tiles.append(np.kron(weights[:, :, n], np.ones((scale, scale))))
        if b:
            rows.append(np.ones((gap, sum(t.shape[1] for t in tiles))))
        rows.append(np.hstack(tiles))
    return np.vstack(rows)


def loss_plot(path, losses, untrained, trained):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure = plt.figure(figsize=(6, 4), dpi=90)
    plt.semilogy(range(len(losses)), losses, "-")
    plt.grid(True)
    plt.xlabel("optimizer step")
    plt.ylabel("training loss 1/2 ||u - g||^2")
    plt.title(f"held-out PSNR: untrained {untrained:.2f} dB, trained {trained:.2f} dB")
    figure.savefig(path)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=128, help="centre crop of penny (8 .. 128)")
    parser.add_argument("--sigma", type=float, default=0.08, help="noise")
    parser.add_argument("--iterations", type=int, default=200, help="Adam steps")
    parser.add_argument("--learning-rate", type=float, default=2e-3)
    parser.add_argument("--output", default=os.environ.get("NLSTACK_DEMO_OUTPUT") or
                        str(pathlib.Path(__file__).resolve().parents[1] / "output" / "python"))
    args = parser.parse_args()
    started = time.perf_counter()
    output = pathlib.Path(args.output)
    output.mkdir(parents=True, exist_ok=True)

    clean = penny(args.size)
    noisy = clean + args.sigma * np.random.default_rng(SEED).standard_normal(clean.shape)
    M, N = clean.shape
    half, quarter = N // 2, M // 2
    train = batch([clean[:quarter, :half], clean[quarter:2 * quarter, :half]],
                  [noisy[:quarter, :half], noisy[quarter:2 * quarter, :half]])
    test = batch([clean[:, half:]], [noisy[:, half:]])
    print(f"[1/4] penny {M} x {N}, noise sigma {args.sigma:g} (seed {SEED}): training on two {quarter} x {half} "
          f"crops of the left half, held out: the right half, {M} x {N - half}")

    layer = nt.StackConv(1, B, 3, L)
    with torch.no_grad():
        layer.weight.copy_(as_weight(initial_bank()))
        before = model(layer, test).numpy()[0, 0]
    optimizer = torch.optim.Adam(layer.parameters(), lr=args.learning_rate)
    stage = time.perf_counter()
    losses = []
    for _ in range(args.iterations):
        optimizer.zero_grad()
        loss = loss_of(layer, train)
        loss.backward()
        optimizer.step()
        losses.append(loss.item())
    with torch.no_grad():
        losses.append(loss_of(layer, train).item())
        after = model(layer, test).numpy()[0, 0]
    print(f"[2/4] {args.iterations} Adam steps: training loss {losses[0]:.4g} -> {losses[-1]:.4g} "
          f"({time.perf_counter() - stage:.2f} s)")
    scores = [psnr(test["noisy"][0, 0], clean[:, half:]), psnr(before, clean[:, half:]), psnr(after, clean[:, half:])]
    print(f"[3/4] held-out half: noisy {scores[0]:.2f} dB, untrained model {scores[1]:.2f} dB, "
          f"trained model {scores[2]:.2f} dB")
    print("held-out PSNR (noisy, untrained, trained): " + ", ".join(f"{s:.2f} dB" for s in scores))

    loss_plot(output / "training_loss.png", losses, scores[1], scores[2])
    grey_png(output / "training_kernels.png", kernels_picture(as_bank(layer.weight)))
    grey_png(output / "training_montage.png", montage([clean[:, half:], noisy[:, half:], before, after]))
    print(f"[4/4] pictures written to {output} ({time.perf_counter() - started:.1f} s in all)")


if __name__ == "__main__":
    main()

"""nlstack.torch: gradcheck of both autograd Functions on small double
tensors, reproducible image gradients (the bits of the literal ascending sum
of stackscatter's columns, at every thread count), and the training demo.
"""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

torch = pytest.importorskip("torch")

import nlstack  # noqa: E402
import nlstack.torch as nt  # noqa: E402


def _problem(M=6, N=5, B=2, fs=(3, 3, 3), seed=0):
    rng = np.random.default_rng(seed)
    image = np.asfortranarray(rng.random((M, N)))
    table, _ = nlstack.peerseek(image, [1, 1, (fs[2] - 1) // 2], 2)
    Kl = int(np.prod([2 * (int(v) // 2) + 1 for v in fs]))
    return (torch.tensor(image, requires_grad=True), torch.tensor(rng.standard_normal((Kl, B)), requires_grad=True),
            list(fs), nlstack.to_stack(table), torch.tensor(rng.standard_normal((M * N, B)), requires_grad=True))


@pytest.mark.parametrize("fs", [(3, 3, 3), (1, 3, 1), (2, 1, 3)])
def test_gradcheck(fs):
    image, bank, fs, stack, images = _problem(fs=fs)
    assert torch.autograd.gradcheck(nt.StackGather.apply, (image, bank, fs, stack))
    assert torch.autograd.gradcheck(nt.StackScatterSum.apply, (images, bank, fs, image.shape, stack))


def test_image_gradient_is_the_ascending_sum_at_every_thread_count():
    image, bank, fs, stack, _ = _problem(M=40, N=33, B=5, fs=(3, 3, 5), seed=1)
    weights = torch.tensor(np.random.default_rng(2).standard_normal((40 * 33, 5)))
    columns = nlstack.stackscatter(weights.numpy(), bank.detach().numpy(), 5, fs, [40, 33], stack)
    literal = np.zeros(40 * 33)
    for b in range(5):
        literal = literal + columns[:, b]
    for threads in (1, 3, 7):
        image.grad = None
        with nlstack.threads(threads):
            (nt.stack_gather(image, bank, fs, stack) * weights).sum().backward()
        assert image.grad.numpy().tobytes("F") == literal.reshape((40, 33), order="F").tobytes("F")


def test_the_module_holds_the_bank_and_trains():
    image, bank, fs, stack, _ = _problem(M=12, N=10, B=3, seed=3)
    target = torch.tensor(np.random.default_rng(4).standard_normal((120, 3)))
    layer = nt.StackConv(fs, bank.detach())
    assert [name for name, _ in layer.named_parameters()] == ["bank"]
    optimizer = torch.optim.SGD(layer.parameters(), lr=1e-3)
    losses = []
    for _ in range(5):
        optimizer.zero_grad()
        loss = ((layer(image.detach(), stack) - target) ** 2).sum()
        loss.backward()
        optimizer.step()
        losses.append(loss.item())
    assert all(b < a for a, b in zip(losses, losses[1:]))


def test_training_demo(tmp_path):
    source = pathlib.Path(os.environ.get("NLSTACK_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
    result = subprocess.run([sys.executable, str(source / "demo" / "python" / "train.py"), "--size", "64",
                             "--iterations", "40", "--output", str(tmp_path)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    line = [entry for entry in result.stdout.splitlines() if entry.startswith("held-out PSNR")][0]
    noisy, untrained, trained = (float(v) for v in line.split(":")[1].replace("dB", "").split(","))
    assert trained > untrained and trained > noisy
    for picture in ("training_loss.png", "training_kernels.png", "training_montage.png"):
        assert (tmp_path / picture).stat().st_size > 0

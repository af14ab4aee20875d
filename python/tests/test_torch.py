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


# The batch layers: (N, C, H, W) in, the input's dtype out, the bits of the idiomatic functions per item.

def _batch(N=2, C=2, H=11, W=9, B=3, kernel=(5, 3, 3), dtype=torch.float64, seed=5):
    generator = torch.Generator().manual_seed(seed)
    x = torch.rand((N, C, H, W), generator=generator, dtype=dtype)
    weight = torch.randn((B, C) + kernel, generator=generator, dtype=dtype)
    neighbours = nt.find_neighbours(x, patch_radius=1, search_radius=2, k=5)
    neighbours[0, 2, 3, 4] = -1
    return x, weight, neighbours


@pytest.mark.parametrize("kernel", [(5, 3, 3), (3, 1, 3), (1, 3, 1)])
def test_batch_gradcheck(kernel):
    x, weight, neighbours = _batch(kernel=kernel)
    x.requires_grad_()
    weight.requires_grad_()
    z = torch.randn((2, 3, 11, 9), dtype=torch.float64, requires_grad=True)
    assert torch.autograd.gradcheck(lambda a, w: nt.stack_conv(a, w, neighbours), (x, weight))
    assert torch.autograd.gradcheck(lambda a, w: nt.stack_conv_transpose(a, w, neighbours), (z, weight))


def _as_bank(weight, c):
    """Kernel (b, c) of a (B, C, L, kh, kw) weight as the idiomatic (kh, kw, L, B) bank, float64."""
    return np.transpose(weight[:, c].detach().numpy().astype(np.float64), (2, 3, 1, 0))


@pytest.mark.parametrize("dtype", [torch.float32, torch.float64])
@pytest.mark.parametrize("C", [1, 3])
def test_batch_layers_give_the_per_item_bits_in_the_inputs_dtype(dtype, C):
    x, weight, neighbours = _batch(C=C, dtype=dtype)
    x.requires_grad_()
    weight.requires_grad_()
    out = nt.stack_conv(x, weight, neighbours)
    g = torch.randn(out.shape, dtype=dtype)
    (out * g).sum().backward()
    assert out.dtype == x.grad.dtype == weight.grad.dtype == dtype
    as_numpy = np.float32 if dtype == torch.float32 else np.float64
    images, gn = x.detach().numpy().astype(np.float64), g.numpy().astype(np.float64)
    for n in range(2):
        found = neighbours[n].numpy()
        # Channels added in ascending order in float64, rounded once.
        filtered = nlstack.stack_filter(images[n, 0], _as_bank(weight, 0), found)
        for c in range(1, C):
            filtered = filtered + nlstack.stack_filter(images[n, c], _as_bank(weight, c), found)
        assert out[n].detach().numpy().tobytes() == np.moveaxis(filtered, -1, 0).astype(as_numpy).tobytes()
        for c in range(C):
            adjoint = nlstack.stack_filter_adjoint(np.moveaxis(gn[n], 0, -1), _as_bank(weight, c), found)
            assert x.grad[n, c].numpy().tobytes() == adjoint.astype(as_numpy).tobytes()
    for c in range(C):
        per_item = [nlstack.stack_filter_gradient(images[n, c], np.moveaxis(gn[n], 0, -1), neighbours[n].numpy(),
                                                  kernel_shape=(3, 3, 5)) for n in range(2)]
        want = np.transpose(per_item[0] + per_item[1], (3, 2, 0, 1))
        assert weight.grad[:, c].numpy().tobytes() == want.astype(as_numpy).tobytes()


def test_the_nonlocal_layer_finds_its_neighbours_without_gradient():
    x = torch.rand((2, 3, 12, 10), dtype=torch.float32, requires_grad=True)
    layer = nt.NonlocalConv(3, 4, 3, 5, patch_radius=1, search_radius=2)
    out = layer(x)
    assert out.shape == (2, 4, 12, 10) and out.dtype == torch.float32
    assert [name for name, _ in layer.named_parameters()] == ["conv.weight"]
    assert layer.conv.weight.dtype == torch.float32
    neighbours = nt.find_neighbours(x, patch_radius=1, search_radius=2, k=5)
    colour = np.moveaxis(x[1].detach().numpy(), 0, -1)
    assert (neighbours[1].numpy() == nlstack.neighbours(colour, patch_radius=1, search_radius=2, k=5,
                                                        channel_axis=-1).indices).all()
    assert out.detach().numpy().tobytes() == nt.stack_conv(x, layer.conv.weight, neighbours).detach().numpy().tobytes()
    out.sum().backward()
    assert x.grad.shape == x.shape and layer.conv.weight.grad.dtype == torch.float32


@pytest.mark.parametrize("wanted", ["x", "weight"])
def test_a_gradient_asked_alone_is_the_one_asked_with_both(wanted):
    x, weight, neighbours = _batch(dtype=torch.float32)
    g = torch.randn((2, 3, 11, 9))
    both = [x.clone().requires_grad_(), weight.clone().requires_grad_()]
    nt.stack_conv(*both, neighbours).backward(g)
    alone = [x.clone().requires_grad_(wanted == "x"), weight.clone().requires_grad_(wanted == "weight")]
    nt.stack_conv(*alone, neighbours).backward(g)
    k = 0 if wanted == "x" else 1
    assert alone[1 - k].grad is None and torch.equal(alone[k].grad, both[k].grad)

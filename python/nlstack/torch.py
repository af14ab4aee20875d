"""PyTorch autograd over the stack convolutions.

`StackGather` is `stackgather` as an autograd Function, differentiable in the
image and in the filter bank; `StackScatterSum` is its adjoint in the image
(`stackscatter` with the kernels summed), differentiable in both too.
Every gradient is one of the modules' own calls, so each has their bits:

- image gradient of StackGather: `nlstack.stackscatter_sum` (the kernels'
  columns summed per pixel in ascending order, in C++);
- bank gradients: `nlstack.stackfiltergrad`;
- gradient of StackScatterSum in its images: `nlstack.stackgather`.

The modules compute in float64: tensors are read as float64 and results
come back in the dtype of the bank. CPU tensors only; the stack (a
`nlstack.to_stack` array) is data, not differentiated.

The batch face, as PyTorch users write it: `StackConv(in_channels,
out_channels, kernel_size, ranks)` filters (N, C, H, W) batches over their
neighbours with a weight shaped (out_channels, in_channels, ranks, kh, kw)
(a correlation, as `torch.nn.Conv2d`), and `NonlocalConv` is a whole
nonlocal layer that finds the neighbours from its input first (without
gradient). Both keep the input's dtype; `StackConv(filter_size, bank)`, the
MEX-layout form over one image, stays.
"""

import numpy as np
import torch

from . import _core, _idiomatic, _modules
from ._arrays import c_order_copy, fortran_copy


def _numpy(value):
    if isinstance(value, torch.Tensor):
        return value.detach().cpu().numpy()
    return value


def _tensor(array, like):
    return torch.from_numpy(array).to(dtype=like.dtype)


class StackGather(torch.autograd.Function):
    """out = stackgather(image, bank, B, filter_size, stack): (M*N, B).

    ``StackGather.apply(image, bank, filter_size, stack)`` with image (M, N),
    bank (Kl, B); B is the bank's column count.
    """

    @staticmethod
    def forward(ctx, image, bank, filter_size, stack):
        stack = _numpy(stack)
        ctx.save_for_backward(image, bank)
        ctx.filter_size, ctx.stack = filter_size, stack
        out = _modules.stackgather(_numpy(image), _numpy(bank), bank.shape[1], filter_size, stack)
        return _tensor(out, bank)

    @staticmethod
    @torch.autograd.function.once_differentiable
    def backward(ctx, grad_out):
        image, bank = ctx.saved_tensors
        B, y = bank.shape[1], _numpy(grad_out)
        grad_image = grad_bank = None
        if ctx.needs_input_grad[0]:
            grad_image = _tensor(_modules.stackscatter_sum(y, _numpy(bank), B, ctx.filter_size, image.shape,
                                                           ctx.stack), image)
        if ctx.needs_input_grad[1]:
            grad_bank = _tensor(_modules.stackfiltergrad(_numpy(image), y, B, ctx.filter_size, ctx.stack), bank)
        return grad_image, grad_bank, None, None


class StackScatterSum(torch.autograd.Function):
    """u = sum over b of stackscatter(images, bank, ...)[:, b], as (M, N).

    ``StackScatterSum.apply(images, bank, filter_size, image_size, stack)``
    with images (M*N, B): the transpose of `StackGather` in the image.
    """

    @staticmethod
    def forward(ctx, images, bank, filter_size, image_size, stack):
        stack = _numpy(stack)
        ctx.save_for_backward(images, bank)
        ctx.filter_size, ctx.stack = filter_size, stack
        out = _modules.stackscatter_sum(_numpy(images), _numpy(bank), bank.shape[1], filter_size,
                                        tuple(image_size), stack)
        return _tensor(out, bank)

    @staticmethod
    @torch.autograd.function.once_differentiable
    def backward(ctx, grad_image):
        images, bank = ctx.saved_tensors
        B, g = bank.shape[1], _numpy(grad_image)
        grad_images = grad_bank = None
        if ctx.needs_input_grad[0]:
            grad_images = _tensor(_modules.stackgather(g, _numpy(bank), B, ctx.filter_size, ctx.stack), images)
        if ctx.needs_input_grad[1]:
            grad_bank = _tensor(_modules.stackfiltergrad(g, _numpy(images), B, ctx.filter_size, ctx.stack), bank)
        return grad_images, grad_bank, None, None, None


def stack_gather(image, bank, filter_size, stack):
    """`StackGather.apply`: (M*N, B) outputs of the bank's kernels."""
    return StackGather.apply(image, bank, filter_size, stack)


def stack_scatter_sum(images, bank, filter_size, image_size, stack):
    """`StackScatterSum.apply`: the (M, N) transpose of `stack_gather`."""
    return StackScatterSum.apply(images, bank, filter_size, image_size, stack)


def _mex_banks(weight):
    """Per input channel, the modules' (Kl, B) bank of a (B, C, L, kh, kw) correlation weight."""
    w = weight.detach().cpu().numpy()
    return [_idiomatic._mex_bank(np.transpose(w[:, c], (2, 3, 1, 0)))[0] for c in range(w.shape[1])]


def _weight_of(mex_banks, shape):
    """The inverse of `_mex_banks`: a (B, C, L, kh, kw) array of float64."""
    B, C, L, kh, kw = shape
    out = np.empty(shape)
    for c, G in enumerate(mex_banks):
        out[:, c] = np.transpose(_idiomatic._correlation_bank(G, (kh, kw, L, B)), (3, 2, 0, 1))
    return out


def _stacks(neighbours, H, W):
    """The modules' stack of each batch item's (H, W, K) indices."""
    indices = neighbours.detach().cpu().numpy() if isinstance(neighbours, torch.Tensor) else np.asarray(neighbours)
    if indices.ndim != 4 or indices.shape[1:3] != (H, W):
        raise ValueError(f"nlstack.torch: the neighbours must be (N, {H}, {W}, K) indices, not {indices.shape}")
    return [_idiomatic._stack_of(indices[n], H, W) for n in range(indices.shape[0])]


def _pixel_columns(planes):
    """(B, H, W) -> the modules' (H*W, B) float64: column b is plane b in Fortran pixel order."""
    B, H, W = planes.shape
    return fortran_copy(np.transpose(planes, (1, 2, 0))).reshape((H * W, B), order="F")


def _write(destination, source):
    """destination[...] = source (C-ordered destination, any source layout), by the host's copy."""
    _core.copy_to_fortran(source.T, destination.T)


def _ascending_sum(terms):
    """terms[0] + terms[1] + ... in that order, in float64 (the first taken as it is, so -0.0 stays)."""
    if len(terms) == 1:
        return terms[0]
    total = terms[0] + terms[1]
    for term in terms[2:]:
        total += term
    return total


def _gathered(images, banks, weight_shape, stacks, dtype):
    """(N, B, H, W) tensor: item n is the ascending channel sum of stackgather(images[n, c], bank c)."""
    N, C, H, W = images.shape
    B, _, L, kh, kw = weight_shape
    out = torch.empty((N, B, H, W), dtype=dtype)
    for n in range(N):
        terms = [_modules.stackgather(images[n, c], banks[c], B, [kh, kw, L], stacks[n]) for c in range(C)]
        _write(out[n].numpy(), np.transpose(_ascending_sum(terms).reshape((H, W, B), order="F"), (2, 0, 1)))
    return out


def _scattered(columns, banks, weight_shape, image_size, stacks, dtype):
    """(N, C, H, W) tensor: item n, channel c is stackscatter_sum of columns[n] by bank c."""
    B, C, L, kh, kw = weight_shape
    out = torch.empty((len(columns), C) + tuple(image_size), dtype=dtype)
    for n, y in enumerate(columns):
        for c in range(C):
            _write(out[n, c].numpy(), _modules.stackscatter_sum(y, banks[c], B, [kh, kw, L], list(image_size),
                                                                stacks[n]))
    return out


def _weight_gradient(images, columns, weight_shape, stacks, dtype):
    """(B, C, L, kh, kw) tensor: per channel, the ascending batch sum of stackfiltergrad(images[n, c], columns[n])."""
    B, C, L, kh, kw = weight_shape
    per_channel = [_ascending_sum([_modules.stackfiltergrad(images[n, c], columns[n], B, [kh, kw, L], stacks[n])
                                   for n in range(len(columns))]) for c in range(C)]
    return torch.from_numpy(_weight_of(per_channel, tuple(weight_shape))).to(dtype=dtype)


class _BatchStackConv(torch.autograd.Function):
    """(N, C, H, W) -> (N, B, H, W): out[n, b] = sum over c of stackgather(x[n, c], bank of (b, c))."""

    @staticmethod
    def forward(ctx, x, weight, stacks):
        banks = _mex_banks(weight)
        ctx.save_for_backward(x, weight)
        ctx.stacks, ctx.banks = stacks, banks
        return _gathered(x.detach().cpu().numpy(), banks, weight.shape, stacks, x.dtype)

    @staticmethod
    @torch.autograd.function.once_differentiable
    def backward(ctx, grad_out):
        x, weight = ctx.saved_tensors
        g = grad_out.detach().cpu().numpy()
        columns = [_pixel_columns(g[n]) for n in range(g.shape[0])]
        grad_x = grad_w = None
        if ctx.needs_input_grad[0]:
            grad_x = _scattered(columns, ctx.banks, weight.shape, x.shape[2:], ctx.stacks, x.dtype)
        if ctx.needs_input_grad[1]:
            grad_w = _weight_gradient(x.detach().cpu().numpy(), columns, weight.shape, ctx.stacks, weight.dtype)
        return grad_x, grad_w, None


class _BatchStackConvTranspose(torch.autograd.Function):
    """(N, B, H, W) -> (N, C, H, W): the adjoint of `_BatchStackConv` in x, u[n, c] = stackscatter_sum(z[n], bank c)."""

    @staticmethod
    def forward(ctx, z, weight, stacks):
        banks = _mex_banks(weight)
        columns = [_pixel_columns(z[n].detach().cpu().numpy()) for n in range(z.shape[0])]
        ctx.save_for_backward(z, weight)
        ctx.stacks, ctx.banks, ctx.columns = stacks, banks, columns
        return _scattered(columns, banks, weight.shape, z.shape[2:], stacks, z.dtype)

    @staticmethod
    @torch.autograd.function.once_differentiable
    def backward(ctx, grad_u):
        z, weight = ctx.saved_tensors
        g = grad_u.detach().cpu().numpy()
        grad_z = grad_w = None
        if ctx.needs_input_grad[0]:
            grad_z = _gathered(g, ctx.banks, weight.shape, ctx.stacks, z.dtype)
        if ctx.needs_input_grad[1]:
            grad_w = _weight_gradient(g, ctx.columns, weight.shape, ctx.stacks, weight.dtype)
        return grad_z, grad_w, None


def _checked(x, weight, weight_axis, what):
    """x is (N, n, H, W) with n the weight's size along weight_axis (1: its C, 0: its B)."""
    letter = "C" if weight_axis == 1 else "B"
    if x.dim() != 4:
        raise ValueError(f"nlstack.torch: {what} must be an (N, {letter}, H, W) batch, not {tuple(x.shape)}")
    if weight.dim() != 5 or weight.shape[weight_axis] != x.shape[1]:
        raise ValueError(f"nlstack.torch: the weight must be (B, C, L, kh, kw) with {letter} = {x.shape[1]}, "
                         f"not {tuple(weight.shape)}")


def stack_conv_transpose(z, weight, neighbours):
    """The adjoint of `stack_conv` in x: (N, B, H, W) -> (N, C, H, W), differentiable in ``z`` and ``weight``.

    ``u[n, c] = sum over b of the transpose of kernel (b, c)`` applied to ``z[n, b]``, the kernels
    added per pixel in ascending b (`nlstack.stack_filter_adjoint`).
    """
    _checked(z, weight, 0, "z")
    return _BatchStackConvTranspose.apply(z, weight, _stacks(neighbours, z.shape[2], z.shape[3]))


def stack_conv(x, weight, neighbours):
    """(N, C, H, W) filtered over ``neighbours`` (N, H, W, K) by ``weight`` (B, C, L, kh, kw): (N, B, H, W).

    ``out[n, b] = sum over c of stack_filter(x[n, c], weight[b, c] as (kh, kw, L), neighbours[n])``, the
    channels added in ascending order in float64; differentiable in ``x`` and ``weight``.
    """
    _checked(x, weight, 1, "x")
    return _BatchStackConv.apply(x, weight, _stacks(neighbours, x.shape[2], x.shape[3]))


def find_neighbours(x, *, patch_radius=2, search_radius=7, k=9, selection="firstfit"):
    """Each batch item's neighbours, (N, H, W, k) int64, its C channels matched together (`nlstack.neighbours`)."""
    images = x.detach().cpu().numpy()
    options = dict(patch_radius=patch_radius, search_radius=search_radius, k=k, selection=selection)

    def of(item):  # (C, H, W)
        if item.shape[0] == 1:
            return _idiomatic.neighbours(item[0], **options).indices
        return _idiomatic.neighbours(item, channel_axis=0, **options).indices

    return torch.from_numpy(np.stack([of(images[n]) for n in range(images.shape[0])]))


class StackConv(torch.nn.Module):
    """A bank of stack-convolution kernels as a module parameter.

    ``StackConv(in_channels, out_channels, kernel_size=3, ranks=9)``: the
    batch layer. Its parameter ``weight`` is (out_channels, in_channels,
    ranks, kh, kw), in the dtype given (default float32), initialised as
    `torch.nn.Conv2d` initialises its weight; ``module(x, neighbours)``
    takes x (N, C, H, W) and neighbours (N, H, W, K >= ranks) indices
    (`find_neighbours`, `nlstack.neighbours`) and gives (N, B, H, W) in x's
    dtype (`stack_conv`).

    ``StackConv(filter_size, bank)``: the MEX-layout form over one image.
    Its parameter ``bank`` is (Kl, B) float64; ``module(image, stack)``
    gives the (M*N, B) outputs and ``module.transpose(outputs, image_size,
    stack)`` the (M, N) sum of their transposes.
    """

    def __init__(self, in_channels, out_channels=None, kernel_size=3, ranks=9, *, dtype=torch.float32):
        super().__init__()
        self.mex_layout = not isinstance(in_channels, int)
        if self.mex_layout:
            filter_size, bank = in_channels, out_channels
            self.filter_size = [float(v) for v in np.ravel(filter_size)]
            self.bank = torch.nn.Parameter(torch.as_tensor(np.asarray(_numpy(bank), dtype=np.float64)).clone())
            return
        kh, kw = (kernel_size, kernel_size) if isinstance(kernel_size, int) else tuple(kernel_size)
        self.weight = torch.nn.Parameter(torch.empty((out_channels, in_channels, ranks, kh, kw), dtype=dtype))
        bound = 1 / np.sqrt(in_channels * ranks * kh * kw)
        torch.nn.init.uniform_(self.weight, -bound, bound)

    def forward(self, x, neighbours):
        if self.mex_layout:
            return StackGather.apply(x, self.bank, self.filter_size, neighbours)
        return stack_conv(x, self.weight, neighbours)

    def transpose(self, outputs, *args):
        """The adjoint in the image: ``transpose(z, neighbours)`` (batch), or ``transpose(outputs, image_size, stack)``."""
        if self.mex_layout:
            return StackScatterSum.apply(outputs, self.bank, self.filter_size, *args)
        return stack_conv_transpose(outputs, self.weight, *args)


class NonlocalConv(torch.nn.Module):
    """A whole nonlocal layer: each item's neighbours found from the input (no gradient), then `StackConv`.

    ``NonlocalConv(in_channels, out_channels, kernel_size=3, k=9, *,
    patch_radius=2, search_radius=7, selection="firstfit")``; ``module(x)``
    takes (N, C, H, W) and gives (N, out_channels, H, W) in x's dtype, the
    C channels matched together and filtered over all k neighbours.
    """

    def __init__(self, in_channels, out_channels, kernel_size=3, k=9, *, patch_radius=2, search_radius=7,
                 selection="firstfit", dtype=torch.float32):
        super().__init__()
        self.conv = StackConv(in_channels, out_channels, kernel_size, k, dtype=dtype)
        self.search = dict(patch_radius=patch_radius, search_radius=search_radius, k=k, selection=selection)

    def forward(self, x):
        return self.conv(x, find_neighbours(x, **self.search))

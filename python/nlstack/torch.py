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
"""

import numpy as np
import torch

from . import _modules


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


class StackConv(torch.nn.Module):
    """A bank of B stack-convolution kernels as a module parameter.

    Parameters
    ----------
    filter_size : 3 numbers
        ``[rows, cols, planes]`` as for `nlstack.stackgather`.
    bank : (Kl, B) tensor or array
        The initial kernels, one per column; becomes the parameter ``bank``
        (float64).

    ``module(image, stack)`` gives the (M*N, B) outputs; ``module.transpose(
    outputs, image_size, stack)`` the (M, N) sum of their transposes.
    """

    def __init__(self, filter_size, bank):
        super().__init__()
        self.filter_size = [float(v) for v in np.ravel(filter_size)]
        self.bank = torch.nn.Parameter(torch.as_tensor(np.asarray(_numpy(bank), dtype=np.float64)).clone())

    def forward(self, image, stack):
        return StackGather.apply(image, self.bank, self.filter_size, stack)

    def transpose(self, outputs, image_size, stack):
        return StackScatterSum.apply(outputs, self.bank, self.filter_size, image_size, stack)

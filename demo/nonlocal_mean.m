function out = nonlocal_mean(image, stack)
%NONLOCAL_MEAN  Average of the centre samples of each pixel's stack.
%   OUT = NONLOCAL_MEAN(IMAGE, STACK) with STACK an M*N x K stack neighbourhood:
%   one kernel of K equal weights over the planes, 1 x 1 in space.
K = size(stack, 2);
out = stackgather(image, ones(K, 1) / K, 1, [1 1 K], stack);
out = reshape(out, size(image));
end

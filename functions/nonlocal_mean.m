function out = nonlocal_mean(image, stack)
%NONLOCAL_MEAN  Plain nonlocal mean: the average of each pixel's stack.
%   OUT = NONLOCAL_MEAN(IMAGE, STACK), with STACK an M*N x K stack
%   neighbourhood (STACK_FROM_TABLE of a matching table), averages the IMAGE
%   values of each pixel's K stack entries with equal weights: STACKGATHER
%   with one kernel of K weights 1/K, 1 x 1 in space. OUT has IMAGE's size.
%
%   Example
%     img = rand(32);
%     table = peerseek(img, [1 1 4], 5);
%     smoothed = nonlocal_mean(img, stack_from_table(table));
%
%   See also STACK_FROM_TABLE, WEIGHTED_NONLOCAL_MEAN, STACKGATHER.
K = size(stack, 2);
out = stackgather(image, ones(K, 1) / K, 1, [1 1 K], stack);
out = reshape(out, size(image));
end

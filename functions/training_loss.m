function [loss, gradient, outputs] = training_loss(bank, crops, model)
%TRAINING_LOSS  Loss of the one-step nonlocal filter model and its gradient.
%   [LOSS, GRADIENT, OUTPUTS] = TRAINING_LOSS(BANK, CROPS, MODEL) runs
%       u = f - sum_b W_b' * phi'(W_b * f)
%   on every crop, where W_b is stackgather with kernel b of BANK (Kl x B)
%   over the crop's stack, W_b' is stackscatter, and phi is the Charbonnier
%   penalty phi(z) = sqrt(z^2 + epsilon^2) - epsilon. LOSS is the sum over
%   the crops of 1/2 ||u - g||^2, GRADIENT (Kl x B) its derivative with
%   respect to BANK and OUTPUTS{i} the crop's u.
%   CROPS is a struct array with fields noisy (f, M x N), clean (g) and
%   stack (M*N x L, STACK_FROM_TABLE of peerseek's table of f); MODEL has
%   fields B, filterSize and epsilon.
%
%   With r = u - g and z_b = W_b f, the loss is 1/2 ||f - g - sum_b W_b'
%   phi'(z_b)||^2, so its derivative with respect to W_b is
%       -(d/dW_b <W_b r, phi'(z_b)> at fixed phi'(z_b)
%         + d/dW_b <W_b f, (W_b r) .* phi''(z_b)> at fixed W_b r),
%   each of the form d/dW sum(Y .* stackgather(image, W)), which is
%   stackfiltergrad(image, Y): once with (r, phi'(z)), once with
%   (f, (W r) .* phi''(z)).
%
%   Example
%     f = rand(16);  table = peerseek(f, [1 1 1], 3);    % K = 3 ranks
%     crops = struct('noisy', f, 'clean', f, 'stack', stack_from_table(table));
%     model = struct('B', 2, 'filterSize', [3 3 3], 'epsilon', 0.01);
%     [loss, gradient] = training_loss(0.01 * ones(27, 2), crops, model);
%
%   See also STACKGATHER, STACKSCATTER, STACKFILTERGRAD, STACK_FROM_TABLE.
B = model.B;
fs = model.filterSize;
e2 = model.epsilon ^ 2;
loss = 0;
gradient = zeros(size(bank));
outputs = cell(1, numel(crops));
for i = 1:numel(crops)
  f = crops(i).noisy;
  [M, N] = size(f);
  stack = crops(i).stack;
  z = stackgather(f, bank, B, fs, stack);                        % M*N x B
  root = sqrt(z .^ 2 + e2);
  dphi = z ./ root;                                               % phi'(z)
  update = sum(stackscatter(dphi, bank, B, fs, [M N], stack), 2);
  u = f - reshape(update, M, N);
  r = u - crops(i).clean;
  loss = loss + 0.5 * sum(r(:) .^ 2);
  outputs{i} = u;
  if nargout > 1
    d2phi = e2 ./ (root .^ 3);                                    % phi''(z)
    Wr = stackgather(r, bank, B, fs, stack);
    gradient = gradient - stackfiltergrad(r, dphi, B, fs, stack) ...
                        - stackfiltergrad(f, Wr .* d2phi, B, fs, stack);
  end
end
end

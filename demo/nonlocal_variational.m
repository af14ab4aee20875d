function [u, energy, step] = nonlocal_variational(f, stack, lambda, epsilon, iterations, onIteration)
%NONLOCAL_VARIATIONAL  Gradient descent on a nonlocal smoothness energy.
%   [U, ENERGY, STEP] = NONLOCAL_VARIATIONAL(F, STACK, LAMBDA, EPSILON, ITERATIONS)
%   minimises
%     E(u) = 1/2 ||u - f||^2 + LAMBDA * sum_b sum_pix phi((W_b u)(pix))
%   where W_b u = stackgather(u) with kernel b, the difference between rank 0
%   and rank b of each pixel's stack (b = 1 .. K-1), and phi is the Charbonnier
%   penalty phi(s) = EPSILON^2 * (sqrt(1 + s^2/EPSILON^2) - 1) (phi'' <= 1).
%   The gradient is (u - f) + LAMBDA * sum_b W_b' phi'(W_b u), with W_b'
%   applied by stackscatter. The step is 1 / (1 + LAMBDA * 1.25 * rho), rho a
%   power-iteration estimate of ||W||^2, which makes every step a descent step.
%   ENERGY(k + 1) is E after k steps, k = 0 .. ITERATIONS. ONITERATION, when
%   given, is called as ONITERATION(k, E) after each evaluation.
[M, N] = size(f);
K = size(stack, 2);
B = K - 1;
% Plane k of a kernel weights rank K-1-k (all axes are mirrored), so rank 0
% is row K of the bank and rank b is row K-b.
bank = zeros(K, B);
for b = 1:B
  bank(K, b) = 1;
  bank(K - b, b) = -1;
end
filterSize = [1 1 K];
forward = @(u) stackgather(reshape(u, M, N), bank, B, filterSize, stack);
adjoint = @(y) sum(stackscatter(y, bank, B, filterSize, [M N], stack), 2);

% ||W||^2 = largest eigenvalue of sum_b W_b' W_b, from a deterministic start
% (constants are in the null space, so the start is the centred image).
x = f(:) - mean(f(:));
rho = 0;
for k = 1:15
  x = adjoint(forward(x));
  rho = norm(x);
  if rho == 0, break; end
  x = x / rho;
end
step = 1 / (1 + lambda * 1.25 * rho);

u = f(:);
energy = zeros(iterations + 1, 1);
for k = 0:iterations
  y = forward(u);
  shrink = sqrt(1 + (y / epsilon) .^ 2);
  % phi(s) written as s^2 / (shrink + 1) to avoid cancellation for small s.
  energy(k + 1) = 0.5 * sum((u - f(:)) .^ 2) + lambda * sum(y(:) .^ 2 ./ (shrink(:) + 1));
  if nargin > 5, onIteration(k, energy(k + 1)); end
  if k == iterations, break; end
  u = u - step * ((u - f(:)) + lambda * adjoint(y ./ shrink));
end
u = reshape(u, M, N);
end

% stackscatter from a real Octave script: the worked examples, the messages
% through Octave's error mechanism, and the adjoint property against
% stackgather, also on a stack neighbourhood made by peerseek.
image = reshape(1:9, 3, 3);
identity = (0:8)';

% Transpose of the shift example: every pixel is pushed one row down and one
% column right, piling up on the last row and column.
bank = zeros(9, 1);
bank(1) = 1;
z = stackscatter(image(:), bank, 1, [3 3 1], [3 3], identity);
assert(size(z), [9 1]);
assert(reshape(z, 3, 3), [0 0 0; 0 1 11; 0 5 28]);
y = stackgather(image, bank, 1, [3 3 1], identity);
assert(z' * image(:), 375);
assert(image(:)' * y, 375);

% Border accumulation: row and column factors 6, 4, 5, 4, 6.
z = stackscatter(ones(25, 1), ones(25, 1), 1, [5 5 1], [5 5], (0:24)');
factor = [6 4 5 4 6];
assert(reshape(z, 5, 5), factor' * factor);

% Out-of-image neighbours land on the clamped pixel.
z = stackscatter(image(:), 2, 1, [1 1 1], [3 3], -ones(9, 1));
assert(z, [0; 0; 90; 0; 0; 0; 0; 0; 0]);
z = stackscatter(image(:), 2, 1, [1 1 1], [3 3], 9 * ones(9, 1));
assert(z, [0; 0; 0; 0; 0; 0; 90; 0; 0]);

% Batch size 2.9 applies two kernels; image size (4.9, 5.2) is 4 x 5.
assert(size(stackscatter(ones(20, 2), [1 2 3], 2.9, [1 1 1], [4.9 5.2], (0:19)')), [20 2]);

% Argument counts: inputs first, then outputs (none requested counts as wrong).
inputMessage = 'stackscatter: The input arguments should be 6: images in vectors,  filters in vectors, batch size, image size, filter size, image local neighborhood';
outputMessage = 'stackscatter: The output arguments should be 1: matrix of convolution results';
try
  z = stackscatter(image(:), bank, 1, [3 3 1], identity);
  error('test:noError', 'five inputs were accepted');
catch err
  assert(strcmp(err.message, inputMessage), err.message);
end
try
  stackscatter(image(:), bank, 1, [3 3 1], [3 3], identity);
  error('test:noError', 'a call without an output was accepted');
catch err
  assert(strcmp(err.message, outputMessage), err.message);
end
try
  [a, b] = stackscatter(image(:), bank, 1, [3 3 1], [3 3], identity);
  error('test:noError', 'a call with two outputs was accepted');
catch err
  assert(strcmp(err.message, outputMessage), err.message);
end

% Adjoint property, kernel by kernel: <z_b, x> = <u_b, y_b> up to rounding,
% bounded by the same sums over |u|, |w| and |x|.
function checkAdjoint(u, x, bank, B, filterSize, stack)
  [M, N] = size(x);
  z = stackscatter(u, bank, B, filterSize, [M N], stack);
  y = stackgather(x, bank, B, filterSize, stack);
  bound = stackgather(abs(x), abs(bank), B, filterSize, stack);
  for b = 1:B
    gap = abs(z(:, b)' * x(:) - u(:, b)' * y(:, b));
    assert(gap <= 1e-12 * (abs(u(:, b))' * bound(:, b)), 'kernel %d: gap %g', b, gap);
  end
end

rand('state', 11);
for trial = 1:20
  M = randi(7);
  N = randi(7);
  B = randi(3);
  filterSize = [randi(5) randi(5) randi(4)] - 1;
  L = 2 * floor(filterSize(3) / 2) + 1;
  Kl = (2 * floor(filterSize(1) / 2) + 1) * (2 * floor(filterSize(2) / 2) + 1) * L;
  stack = floor(rand(M * N, L) * (M * N + 4)) - 2;  % a few indices outside the image
  checkAdjoint(rand(M * N, B) - 0.5, rand(M, N) - 0.5, rand(Kl, B) - 0.5, B, filterSize, stack);
end

% Pipeline: peerseek's table transposed is the stack neighbourhood, and the
% gathered images are scattered back.
picture = rand(8, 6);
[table, patches] = peerseek(picture, [1 1 2], 3);  % K = 5 slots
stack = table';
bank = rand(45, 2) - 0.5;
y = stackgather(picture, bank, 2, [3 3 5], stack);
assert(size(y), [48 2]);
checkAdjoint(y, picture, bank, 2, [3 3 5], stack);

% peerseek from a real Octave script: the documented tables, output sizes and
% class, the argument-count errors through Octave's own error mechanism, and
% bit-for-bit agreement with the literal reference peerseek_reference.m.

% The 4 x 4 example: patch vectors stored row offset by row offset, zero
% padded, and the first-fit table of pixel (1, 1).
img = reshape(2 * (0:15), 4, 4);
[table, patches] = peerseek(img, [1 1 4], 1);
assert(size(table), [9 16]);
assert(size(patches), [9 16]);
assert(isa(table, 'double') && isreal(table) && ~issparse(table));
assert(isa(patches, 'double') && isreal(patches) && ~issparse(patches));
assert(patches(:, 6)', [0 8 16 2 10 18 4 12 20]);
assert(patches(:, 16)', [20 28 0 22 30 0 0 0 0]);
assert(table(:, 6)', [5 6 9 10 0 0 0 0 0]);
assert(table(:, 16)', [15 15 15 15 0 0 0 0 0]);

% A third output holds the distance of every filed slot and 1e10 for the
% slots never filed; the table and patches are those of the two-output call.
[table3, patches3, distances] = peerseek(img, [1 1 4], 1);
assert(isequal(table3, table) && isequal(patches3, patches));
assert(size(distances), [9 16]);
assert(isa(distances, 'double') && isreal(distances) && ~issparse(distances));
assert(distances(:, 6)', [0 36 576 900 1e10 1e10 1e10 1e10 1e10]);
assert(distances(:, 16)', [0 0 0 0 1e10 1e10 1e10 1e10 1e10]);

% Ties keep the first candidates in scan order, not the pixel itself.
[table, patches] = peerseek(7 * ones(5, 5), [0 0 1], 1);
assert(size(table), [3 25]);
assert(size(patches), [1 25]);
assert(table(:, 13)', [6 11 16]);
assert(table(:, 1)', [0 0 5]);
assert(table(:, 25)', [18 23 23]);

% One row: every row offset clamps to row 0, the pixel fills all slots.
[table, ~] = peerseek(10 * (0:4), [0 0 1], 2);
assert(table, repmat(0:4, 3, 1));

% Distances of 1e10 and more are never filed; squares of 1e-30 vanish in the
% single-precision sum.
[table, ~, distances] = peerseek(reshape((0:11) * 1e6, 3, 4), [0 0 2], 1);
assert(table(:, 5)', [4 0 0 0 0]);
assert(table(:, 10)', [9 9 9 9 0]);
assert(distances(:, 5)', [0 1e10 1e10 1e10 1e10]);
assert(distances(:, 10)', [0 0 0 0 1e10]);
[table, ~] = peerseek(reshape((0:11) * 1e-30, 3, 4), [0 0 1], 1);
assert(table(:, 5)', [0 3 6]);

% Distances compete as single-precision numbers: (1 + 2^-30)^2 rounds to 1, so
% pixel 3 at exactly 1 does not displace pixel 0 from its slot but takes the
% next one (in double it would replace it, and the pixel itself would then
% overwrite that slot).
img = 1e6 * ones(3, 3);
img(1, 1) = 1 + 2^-30;
img(1, 2) = 1;
img(2, 2) = 0;
[table, ~] = peerseek(img, [0 0 1], 1);
assert(table(:, 5)', [4 3 0]);

% The running sum is rounded after every element. With patches of one row
% and three columns, pixel (1, 2) of this 3 x 5 image meets pixel (0, 1) at
% squares 1, a^2, a^2 (a^2 below half a unit of 1 in single: the sum stays 1,
% rounded once it would be 1 + 2^-23), then pixel (0, 2) at a distance that
% rounds to 1 either way and so takes the second slot instead of the first.
a = 0.9 * 2^-12;
img = 1e6 * ones(3, 5);
img(1, 1:4) = [1, 2 * a, 2 * a, a + 1 - 2^-23];
img(2, 2:4) = [0, a, a];
[table, ~] = peerseek(img, [0 1 1], 1);
assert(table(:, 8)', [7 6 0]);

% Fractional sizes truncate toward zero; empty images give empty outputs.
[table, patches] = peerseek(magic(4), [1.9 0.7 2.99], 1.5);
assert(size(table), [5 16]);
assert(size(patches), [3 16]);
[table, patches] = peerseek(zeros(0, 3), [1 1 1], 1);
assert(size(table), [3 0]);
assert(size(patches), [9 0]);

% Argument counts: the input count is checked first.
inputMessage = 'peerseek: The number of input arguments should be 3: image, filter size, nonlocal search window half size';
outputMessage = 'peerseek: The output arguments should be 1, 2 or 3: nonlocal neighbour table, patch matrix, neighbour distances';
calls = {@() peerseek(img, [1 1 4]), inputMessage;
         @() peerseek(img, [1 1 4], 1, 1), inputMessage;
         @() peerseek(img), inputMessage};
for i = 1:rows(calls)
  try
    [t, p] = calls{i, 1}();
    error('test:noError', 'peerseek accepted a wrong input count (case %d)', i);
  catch err
    assert(strcmp(err.message, calls{i, 2}), err.message);
  end
end
% One output is the table alone, the same bits as the table of two.
[t2, p2] = peerseek(img, [1 1 4], 1);
assert(isequal(peerseek(img, [1 1 4], 1), t2));
try
  [t, p, q, extra] = peerseek(img, [1 1 4], 1);
  error('test:noError', 'peerseek accepted four outputs');
catch err
  assert(strcmp(err.message, outputMessage), err.message);
end
try
  t = peerseek(img, [1 1 4]);
  error('test:noError', 'peerseek accepted wrong input and output counts');
catch err
  assert(strcmp(err.message, inputMessage), err.message);
end

% Random small images against the literal reference, bit for bit: small
% integers for ties, rare NaN and Inf, huge and tiny values, arbitrary doubles.
bits = @(x) typecast(x(:), 'uint64');
rand('state', 7);
randn('state', 7);
for trial = 1:40
  M = randi([1 7]);
  N = randi([1 7]);
  if trial == 1
    M = 1;
  elseif trial == 2
    N = 1;
  end
  switch mod(trial, 5)
    case 0
      img = randi([0 3], M, N);
    case 4
      % Near ties: distances that differ only below single precision.
      img = randi([0 2], M, N) + 2^-12 * randi([0 1], M, N);
    case 1
      img = randi([0 2], M, N);
      img(rand(M, N) < 0.08) = NaN;
      img(rand(M, N) < 0.05) = Inf;
    case 2
      img = randi([0 3], M, N) .* 10 .^ (30 * (rand(M, N) < 0.5) - 30);
      img(rand(M, N) < 0.2) = 1e150;
    otherwise
      img = randn(M, N);
  end
  filterSize = [randi([0 2]) randi([0 2]) randi([0 3])] + 0.5 * rand(1, 3);
  w = randi([-1 2]);
  ws = w + 0.5 * sign(w);
  [table, patches, distances] = peerseek(img, filterSize, ws);
  [expectedTable, expectedPatches, expectedDistances] = peerseek_reference(img, filterSize, ws);
  assert(size(table), size(expectedTable));
  assert(size(patches), size(expectedPatches));
  assert(isequal(bits(patches), bits(expectedPatches)), sprintf('patches differ in trial %d', trial));
  assert(isequal(bits(table), bits(expectedTable)), sprintf('table differs in trial %d', trial));
  assert(isequal(bits(distances), bits(expectedDistances)), sprintf('distances differ in trial %d', trial));
end

% peerseek from a real Octave script: the worked 4 x 4 example and the
% input-count error through Octave's own error mechanism.
image = reshape(2 * (0:15), 4, 4);
[table, patches] = peerseek(image, [1 1 4], 1);
assert(size(table), [9 16]);
assert(size(patches), [9 16]);
assert(patches(:, 6)', [0 8 16 2 10 18 4 12 20]);
assert(patches(:, 16)', [20 28 0 22 30 0 0 0 0]);
assert(table(:, 6)', [5 6 9 10 0 0 0 0 0]);

try
  [t, p] = peerseek(image, [1 1 4]);
  error('test:noError', 'peerseek accepted two inputs');
catch err
  assert(strcmp(err.message, 'peerseek: The number of input arguments should be 3: image, filter size, nonlocal search window half size'), err.message);
end

% stackfiltergrad from a real Octave script: the worked example, the two
% properties that make it the gradient of stackgather with respect to its
% bank, and the messages through Octave's error mechanism.
image = reshape(1:9, 3, 3);
identity = (0:8)';

% Y = 1: G(w) sums what weight w picks up. Element 1 weights the tap one row
% down and one column right (stackgather's shift example), element 5 the
% centre, element 9 the tap one row up and one column left.
G = stackfiltergrad(image, ones(9, 1), 1, [3 3 1], identity);
assert(size(G), [9 1]);
assert(G([1 5 9])', [69 45 21]);
% B = 0 gives Kl x 0, a negative filter-size element 0 x B, batch 2.7 two kernels.
assert(size(stackfiltergrad(image, [], 0, [3 3 3], [identity identity identity])), [27 0]);
assert(size(stackfiltergrad(image, ones(9, 2), 2, [-1 3 3], [identity identity identity])), [0 2]);
assert(size(stackfiltergrad(image, ones(9, 3), 2.7, [1 1 1], identity)), [1 2]);

% On a peerseek stack: <G(:, b), V(:, b)> = sum(Y(:, b) .* stackgather(image, V)(:, b))
% for random banks V, and G = A' * Y with A = stackgather(image, eye(Kl)),
% both to rounding.
rand('state', 3);
picture = rand(17, 12);
[table, patches] = peerseek(picture, [1 1 2], 3);  % K = 5 slots
stack = table';
fs = [3 5 5];  % Er 3, Ec 5, L 5: Kl = 75
Kl = 75;
B = 3;
Y = rand(numel(picture), B) - 0.5;
G = stackfiltergrad(picture, Y, B, fs, stack);
assert(size(G), [Kl B]);
for trial = 1:3
  V = rand(Kl, B) - 0.5;
  out = stackgather(picture, V, B, fs, stack);
  lhs = sum(G .* V, 1);
  rhs = sum(Y .* out, 1);
  scale = sum(abs(Y) .* stackgather(picture, abs(V), B, fs, stack), 1);
  assert(all(abs(lhs - rhs) <= 1e-12 * scale), sprintf('gradient property, trial %d', trial));
end
A = stackgather(picture, eye(Kl), Kl, fs, stack);
assert(size(A), [numel(picture) Kl]);
assert(max(abs(G(:) - reshape(A' * Y, [], 1))) <= 1e-12 * max(abs(A(:))) * sum(abs(Y(:))));

% The same bits on one thread and on several.
setenv('NLSTACK_THREADS', '3');
threaded = stackfiltergrad(picture, Y, B, fs, stack);
setenv('NLSTACK_THREADS', '1');
assert(isequal(typecast(threaded(:), 'uint64'), typecast(G(:), 'uint64')));
unsetenv('NLSTACK_THREADS');

% Argument counts: inputs first, then outputs (none requested counts as wrong).
inputMessage = 'stackfiltergrad: The input arguments should be 5: image, images in vectors, batch size, filter size, image local neighborhood';
outputMessage = 'stackfiltergrad: The output arguments should be 1: matrix of filter gradients';
calls = {
  @() stackfiltergrad(image, ones(9, 1), 1, [3 3 1]), inputMessage;
  @() stackfiltergrad(image, ones(9, 1), 1, [3 3 1], identity, 0), inputMessage;
};
for i = 1:rows(calls)
  try
    out = calls{i, 1}();
    error('test:noError', 'call %d was accepted', i);
  catch err
    assert(strcmp(err.message, calls{i, 2}), err.message);
  end
end
try
  stackfiltergrad(image, ones(9, 1), 1, [3 3 1], identity);
  error('test:noError', 'a call without an output was accepted');
catch err
  assert(strcmp(err.message, outputMessage), err.message);
end
try
  [a, b] = stackfiltergrad(image, ones(9, 1), 1, [3 3 1], identity);
  error('test:noError', 'a call with two outputs was accepted');
catch err
  assert(strcmp(err.message, outputMessage), err.message);
end

% stackgather from a real Octave script: the worked examples, the messages
% through Octave's error mechanism, and the pipeline after peerseek.
image = reshape(1:9, 3, 3);
identity = (0:8)';

% Shift example: the only weight sits at element 0, the tap one row down and
% one column right; the last row and column repeat.
bank = zeros(9, 1);
bank(1) = 1;
out = stackgather(image, bank, 1, [3 3 1], identity);
assert(size(out), [9 1]);
assert(reshape(out, 3, 3), [5 8 8; 6 9 9; 6 9 9]);

% Out-of-image neighbours: -1 samples pixel (2, 0) = 3, 9 samples pixel (0, 2) = 7.
assert(stackgather(image, 2, 1, [1 1 1], -ones(9, 1)), 6 * ones(9, 1));
assert(stackgather(image, 2, 1, [1 1 1], 9 * ones(9, 1)), 14 * ones(9, 1));

% Batch size 2.7 applies two kernels; 0 gives an MN x 0 result.
assert(size(stackgather(image, [1 2 3], 2.7, [1 1 1], identity)), [9 2]);
assert(size(stackgather(image, [], 0, [1 1 1], identity)), [9 0]);

% Argument counts: inputs first, then outputs (none requested counts as wrong).
inputMessage = 'stackgather: Number of the input arguments should be 5: image,  filter in vectors, batch_size, filter size, image local neighborhood';
outputMessage = 'stackgather: The output arguments should be 1: matrix of convolution results';
calls = {
  @() stackgather(image, bank, 1, [3 3 1]), inputMessage;
  @() stackgather(image, bank, 1, [3 3 1], identity, 0), inputMessage;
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
  stackgather(image, bank, 1, [3 3 1], identity);
  error('test:noError', 'a call without an output was accepted');
catch err
  assert(strcmp(err.message, outputMessage), err.message);
end
try
  [a, b] = stackgather(image, bank, 1, [3 3 1], identity);
  error('test:noError', 'a call with two outputs was accepted');
catch err
  assert(strcmp(err.message, outputMessage), err.message);
end

% Pipeline: peerseek's table transposed is the stack neighbourhood. A single
% 1.0 at the centre of plane L-1-n picks each pixel's rank-n neighbour.
rand('state', 7);
picture = round(rand(6, 7) * 4);
[table, patches] = peerseek(picture, [1 1 1], 2);  % K = 3 slots
stack = table';
kernels = zeros(3, 3, 3, 3);
for n = 0:2
  kernels(2, 2, 3 - n, n + 1) = 1;
end
out = stackgather(picture, reshape(kernels, 27, 3), 3, [3 3 3], stack);
assert(size(out), [42 3]);
for n = 0:2
  assert(out(:, n + 1), picture(table(n + 1, :) + 1)');
end

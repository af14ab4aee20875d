% Bad arguments through Octave's own error mechanism: each is refused with its
% identifier and message (Octave adds the module name), and the same session
% then computes valid calls correctly.
image = reshape(2 * (0:15), 4, 4);
fs = [1 1 4];
orientation = 1.5707963 * ones(4);
bank = ones(9, 1);
stack = (0:15)';
images = ones(16, 1);

notDouble = 'nlstack:notRealDouble';
tooFew = 'nlstack:tooFewElements';
notInt32 = 'nlstack:notInt32';
negative = 'nlstack:negativeSize';
overflow = 'nlstack:sizeOverflow';
rowCount = 'nlstack:wrongRowCount';
dims = 'nlstack:notTwoDimensional';
outOfRange = 'must be finite and within the 32-bit signed integer range';

% module, arguments, identifier, message
cases = {
  'peerseek', {single(image), fs, 1}, notDouble, 'peerseek: image must be a real double array'
  'peerseek', {image, int32(fs), 1}, notDouble, 'peerseek: filter size must be a real double array'
  'peerseek', {image, fs, true}, notDouble, 'peerseek: nonlocal search window half size must be a real double array'
  'peerseek', {image, 'abc', 1}, notDouble, 'peerseek: filter size must be a real double array'
  'peerseek', {image, {1, 1, 4}, 1}, notDouble, 'peerseek: filter size must be a real double array'
  'peerseek', {image, struct('a', 1), 1}, notDouble, 'peerseek: filter size must be a real double array'
  'peerseek', {image + 1i, fs, 1}, notDouble, 'peerseek: image must be a real double array'
  'peerseek', {sparse(image), fs, 1}, notDouble, 'peerseek: image must be a real double array'
  'peerseek', {image, [1 1], 1}, tooFew, 'peerseek: filter size must have at least 3 elements'
  'peerseek', {image, fs, []}, tooFew, 'peerseek: nonlocal search window half size must have at least 1 element'
  'peerseek', {image, [NaN 1 1], 1}, notInt32, ['peerseek: filter size ' outOfRange]
  'peerseek', {image, fs, Inf}, notInt32, ['peerseek: nonlocal search window half size ' outOfRange]
  'peerseek', {image, [1 1 -1], 1}, negative, 'peerseek: filter size: the slot half-count (third element) must not be negative'
  'peerseek', {image, [1 -1 1], 1}, negative, 'peerseek: filter size: the patch radii (first two elements) must both be negative or both not negative'
  'peerseek', {image, [40000 40000 0], 1}, overflow, 'peerseek: filter size: P = (2*pc+1)*(2*pr+1) exceeds the 32-bit signed integer range'
  'tiltseek', {image, fs, single(orientation), 1}, notDouble, 'tiltseek: image of local orientation must be a real double array'
  'tiltseek', {image, fs, ones(3, 5), 1}, tooFew, 'tiltseek: image of local orientation must have at least 16 elements (M*N)'
  'tiltseek', {image, [1 1 1e10], orientation, 1}, notInt32, ['tiltseek: filter size ' outOfRange]
  'stackgather', {image, bank, 1, [3 3 1], logical(stack)}, notDouble, 'stackgather: image local neighborhood (the stack) must be a real double array'
  'stackgather', {image, bank, 1, [3 3 1], stack(1:15)}, tooFew, 'stackgather: image local neighborhood (the stack) must have at least 16 elements (L*M*N)'
  'stackgather', {image, bank(1:8), 1, [3 3 1], stack}, tooFew, 'stackgather: filter in vectors (the filter bank) must have at least 9 elements (B*Kl)'
  'stackgather', {image, bank, -1, [3 3 1], stack}, negative, 'stackgather: batch_size (B) must not be negative'
  'stackgather', {image, bank, 1, [2147483600 1 1], stack}, overflow, 'stackgather: filter size: the row extent exceeds the 32-bit signed integer range'
  'stackscatter', {images, bank, NaN, [3 3 1], [4 4], stack}, notInt32, ['stackscatter: batch size (B) ' outOfRange]
  'stackscatter', {images, bank, 1, [3 3 1], int8([4 4]), stack}, notDouble, 'stackscatter: image size must be a real double array'
  'stackscatter', {images, bank, 1, [3 3 1], [4 -4], stack}, negative, 'stackscatter: image size must not be negative'
  'stackscatter', {images(1:15), bank, 1, [3 3 1], [4 4], stack}, tooFew, 'stackscatter: images in vectors must have at least 16 elements (M*N*B)'
  'stackscatter', {images, bank, 1, [3 3 1], [65536 32768], stack}, overflow, 'stackscatter: image size: M*N exceeds the 32-bit signed integer range'
  'stackgather', {image, bank, 1, [1 1 3], reshape(0:47, 3, 16)}, rowCount, 'stackgather: image local neighborhood (the stack) must have M*N = 16 rows (it has 3); pass the neighbour table transposed'
  'stackscatter', {images, bank, 1, [1 1 3], [4 4], reshape(0:47, 3, 16)}, rowCount, 'stackscatter: image local neighborhood (the stack) must have M*N = 16 rows (it has 3); pass the neighbour table transposed'
  'stackscatter', {ones(4, 8), [bank; bank], 2, [3 3 1], [4 4], stack}, rowCount, 'stackscatter: images in vectors must have M*N = 16 rows (it has 4); pass image b as column b, in linear order (reshape(images, [], B))'
  'peerseek', {zeros(4, 4, 2, 2), fs, 1}, dims, 'peerseek: image has 4 dimensions; pass an M x N image or an M x N x C one'
  'tiltseek', {repmat(image, [1 1 17]), fs, orientation, 1}, 'nlstack:channelCount', 'tiltseek: image has 17 channels; 1 to 16 are matched together (match groups of channels separately)'
  'tiltseek', {image, fs, repmat(orientation, [1 1 2]), 1}, dims, 'tiltseek: image of local orientation has 3 dimensions; pass one angle per pixel as an M x N matrix'
  'stackgather', {zeros(4, 4, 3, 2), bank, 1, [3 3 1], stack}, dims, 'stackgather: image has 4 dimensions; process each channel separately'
  'stackfiltergrad', {image, ones(4, 8), 2, [3 3 1], stack}, rowCount, 'stackfiltergrad: images in vectors must have M*N = 16 rows (it has 4); pass image b as column b, in linear order (reshape(images, [], B))'
  'stackfiltergrad', {image, single(images), 1, [3 3 1], stack}, notDouble, 'stackfiltergrad: images in vectors must be a real double array'
  'stackfiltergrad', {image, images(1:15), 1, [3 3 1], stack}, tooFew, 'stackfiltergrad: images in vectors must have at least 16 elements (M*N*B)'
  'stackfiltergrad', {image, images, Inf, [3 3 1], stack}, notInt32, ['stackfiltergrad: batch size (B) ' outOfRange]
  'stackfiltergrad', {image, images, 1, [2001 2001 1001], stack}, overflow, 'stackfiltergrad: filter size: Kl = Er*Ec*L exceeds the 32-bit signed integer range'
};
outputs = struct('peerseek', 2, 'tiltseek', 2, 'stackgather', 1, 'stackscatter', 1, 'stackfiltergrad', 1);

for i = 1:rows(cases)
  [module, args, id, message] = cases{i, :};
  results = cell(1, outputs.(module));
  raised = false;
  try
    [results{:}] = feval(module, args{:});
  catch err
    raised = true;
  end
  if ~raised
    error('test:noError', 'case %d: %s accepted a bad argument', i, module);
  end
  if ~strcmp(err.identifier, id) || ~strcmp(err.message, message)
    error('test:wrongError', 'case %d: got [%s] [%s], expected [%s] [%s]', i, err.identifier, err.message, id, message);
  end
end

% The count checks still come first, with their plain messages.
try
  [t, p] = peerseek({1}, {2});
  error('test:noError', 'peerseek accepted two inputs');
catch err
  assert(err.identifier, '');
  assert(err.message, 'peerseek: The number of input arguments should be 3: image, filter size, nonlocal search window half size');
end

% A 1-based stack warns once and computes by the clamp rule: 16 (= M*N) is
% row 0 of column 4, clamped to pixel 12.
lastwarn('');
oneBased = stackgather(image, 1, 1, [1 1 1], stack + 1);
[message, id] = lastwarn();
assert(id, 'nlstack:stackOutOfRange');
assert(message, 'stackgather: image local neighborhood (the stack) holds 1 value outside the pixel indices 0 .. 15 (the first is 16, at row 16, column 1); stacks are 0-based, and such a value samples a clamped position');
lastwarn('');
assert(oneBased, stackgather(image, 1, 1, [1 1 1], [(1:15)'; 12]));
assert(lastwarn(), '');
% Made an error, the warning stops the call before anything is created.
state = warning('query', 'nlstack:stackOutOfRange');
warning('error', 'nlstack:stackOutOfRange');
try
  scattered = stackscatter(images, bank, 1, [3 3 1], [4 4], -stack);
  error('test:noError', 'the warning made an error did not stop the call');
catch err
  assert(err.identifier, 'nlstack:stackOutOfRange');
end
warning(state.state, 'nlstack:stackOutOfRange');

% The same session computes valid calls correctly.
[table, patches] = peerseek(image, fs, 1);
assert(patches(:, 6)', [0 8 16 2 10 18 4 12 20]);
assert(patches(:, 16)', [20 28 0 22 30 0 0 0 0]);
assert(table(:, 6)', [5 6 9 10 0 0 0 0 0]);

[r, c] = ndgrid(1:3, 1:3);
[table, patches] = tiltseek(10 * r + c, [1 1 1], 1.5707963 * ones(3), 1);
assert(size(table), [3 9]);
assert(patches(:, 1)', [11 11 12 11 11 12 21 21 22]);
assert(patches(:, 5)', [11 12 0 21 22 0 0 0 0]);

shiftKernel = [1; zeros(8, 1)];
ramp = reshape(1:9, 3, 3);
gathered = stackgather(ramp, shiftKernel, 1, [3 3 1], (0:8)');
assert(reshape(gathered, 3, 3), [5 8 8; 6 9 9; 6 9 9]);
scattered = stackscatter(ramp(:), shiftKernel, 1, [3 3 1], [3 3], (0:8)');
assert(reshape(scattered, 3, 3), [0 0 0; 0 1 11; 0 5 28]);

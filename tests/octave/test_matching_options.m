% The matching options from Octave: nearest selection bit for bit against
% the literal nearest_reference.m (peerseek and tiltseek, whose returned
% patches feed the reference), the table alone equal to the table of the
% full call, and the option errors with their identifiers.
rand('seed', 7);
axis = 1.5707963;
for trial = 1:4
  M = 5 + 3 * trial;  N = 4 + 2 * trial;  ws = mod(trial, 3) + 1;  pk = 2 * trial;
  img = round(4 * rand(M, N)) / 4;   % few values: ties
  if trial == 3, img(2, 3) = NaN; end
  orientation = axis + 0.4 * rand(M, N);
  for steered = [false true]
    if steered
      call = @(varargin) tiltseek(img, [1 1 pk], orientation, ws, varargin{:});
    else
      call = @(varargin) peerseek(img, [1 1 pk], ws, varargin{:});
    end
    [table, patches, distances] = call('Selection', 'nearest');
    [expected, expectedDistances] = nearest_reference(patches, M, N, ws, 2 * pk + 1);
    assert(isequal(table, expected), sprintf('trial %d: nearest table', trial));
    assert(isequal(distances, expectedDistances), sprintf('trial %d: nearest distances', trial));
    assert(isequal(call('selection', 'NEAREST'), table));
    % The table alone, and the distances without the patch matrix.
    [t2, p2, d2] = call();
    assert(isequal(call(), t2));
    [t3, p3, d3] = call('Patches', false);
    assert(isequal(t3, t2) && isequal(d3, d2) && isempty(p3));
  end
end

% Bad options: identifiers, and the old count error for a numeric extra input.
bad = {{'Selektion', 'nearest'}, 'nlstack:unknownOption';
       {'Selection'}, 'nlstack:badOptionValue';
       {'Selection', 'closest'}, 'nlstack:badOptionValue';
       {'Patches', 2}, 'nlstack:badOptionValue';
       {'Patches', false, 3, 1}, 'nlstack:unknownOption'};
for i = 1:rows(bad)
  try
    t = peerseek(magic(4), [1 1 1], 1, bad{i, 1}{:});
    error('test:noError', 'peerseek accepted bad options (case %d)', i);
  catch err
    assert(strcmp(err.identifier, bad{i, 2}), [err.identifier ': ' err.message]);
  end
end
try
  t = peerseek(magic(4), [1 1 1], 1, 1, 'Selection');
  error('test:noError', 'peerseek accepted a numeric fourth input');
catch err
  assert(strcmp(err.message, ['peerseek: The number of input arguments should be 3: image, filter size, ', ...
                              'nonlocal search window half size']), err.message);
end

% Colour: the patches of an M x N x 3 image are the channels' patches one
% after the other, and the table is the search over them.
rgb = round(4 * rand(9, 7, 3)) / 4;
[table, patches, distances] = peerseek(rgb, [1 1 3], 2, 'Selection', 'nearest');
[~, p1] = peerseek(rgb(:, :, 1), [1 1 3], 2);
[~, p2] = peerseek(rgb(:, :, 2), [1 1 3], 2);
[~, p3] = peerseek(rgb(:, :, 3), [1 1 3], 2);
assert(isequal(patches, [p1; p2; p3]));
[expected, expectedDistances] = nearest_reference(patches, 9, 7, 2, 7);
assert(isequal(table, expected) && isequal(distances, expectedDistances));
[firstFit, ~, firstDistances] = peerseek(rgb, [1 1 3], 2);
[expected, expectedDistances] = search_reference(patches, 9, 7, 2, 7);
assert(isequal(firstFit, expected) && isequal(firstDistances, expectedDistances));
assert(isequal(peerseek(rgb, [1 1 3], 2), firstFit));
[steeredTable, steeredPatches] = tiltseek(rgb, [1 1 3], ones(9, 7), 2);
[~, s1] = tiltseek(rgb(:, :, 1), [1 1 3], ones(9, 7), 2);
assert(isequal(steeredPatches(1:9, :), s1) && rows(steeredPatches) == 27);

% tiltseek from a real Octave script: the axis-aligned example, the argument
% count errors through Octave's own error mechanism, and the patch matrix
% against a literal single-precision reference (tiltseek_reference.m).
axis = 1.5707963;
image = 10 * (1:3)' + (1:3);   % pixel (r, c) holds 10*(r+1) + (c+1)
[table, patches] = tiltseek (image, [1 1 0], axis * ones (3), 1);
assert (size (table), [1 9]);
assert (size (patches), [9 9]);
assert (patches(:, 1)', [11 11 12 11 11 12 21 21 22]);
assert (patches(:, 5)', [11 12 0 21 22 0 0 0 0]);
assert (patches(:, 9)', [22 0 0 0 0 0 0 0 0]);

% A third output: the distances of the filed slots (1e10 where none was).
[table3, patches3, distances] = tiltseek (image, [1 1 0], axis * ones (3), 1);
assert (isequal (table3, table) && isequal (patches3, patches));
assert (size (distances), [1 9]);
[~, ~, distances] = tiltseek (image, [1 1 1], axis * ones (3), -1);
assert (distances, 1e10 * ones (3, 9));

% Errors: the input count is checked first, then the output count.
input_message = ['tiltseek: The input arguments should be 4: image, filter size, ', ...
                 'image of local orientation, nonlocal search window half size'];
calls = {@() tiltseek(image, [1 1 0], axis * ones(3)), ...
         @() tiltseek(image, [1 1 0], axis * ones(3), 1, 1)};
for k = 1:numel (calls)
  try
    [t, p] = calls{k}();
    error ('test:noError', 'tiltseek accepted a wrong input count');
  catch err
    assert (strcmp (err.message, input_message), err.message);
  end
end
output_message = ['tiltseek: The output arguments should be 1, 2 or 3: nonlocal neighbour table, ', ...
                  'patch matrix, neighbour distances'];
for outputs = [0 4]
  try
    out = cell (1, outputs);
    [out{:}] = tiltseek (image, [1 1 0], axis * ones (3), 1);
    error ('test:noError', 'tiltseek accepted %d outputs', outputs);
  catch err
    assert (strcmp (err.message, output_message), err.message);
  end
end

% Random cases, bit for bit (any NaN matches any NaN).
rand ('seed', 42);
special = [NaN, Inf, -Inf, 1e300, -1e40, 1e-45, 1e-50, 0.1];
angles = [NaN, Inf, -Inf, 1e30, -3e7, 0, axis, pi / 2, pi / 4, -pi];
for trial = 1:300
  M = randi ([1 7]);
  N = randi ([1 7]);
  if (rand () < 0.2)
    if (rand () < 0.5) M = 1; else N = 1; end
  end
  fs = [randi([-1 2]) + 0.5 * (rand () - 0.5), randi([0 2]), randi([0 2])];
  if (fs(1) <= -1) fs(2) = -1.5; end          % both radii negative together
  img = round (20 * (rand (M, N) - 0.5)) .* (rand (M, N) < 0.5) + 100 * randn (M, N) .* (rand (M, N) >= 0.5);
  pick = rand (M, N) < 0.15;
  img(pick) = special(randi (numel (special), nnz (pick), 1));
  orientation = 8 * (rand (M, N) - 0.5);
  pick = rand (M, N) < 0.3;
  orientation(pick) = angles(randi (numel (angles), nnz (pick), 1));
  ws = randi ([-1 2]);
  [t, p, d] = tiltseek (img, fs, orientation, ws);
  expected = tiltseek_reference (img, fs, orientation);
  assert (size (p), size (expected));
  same = typecast (p(:), 'uint64') == typecast (expected(:), 'uint64') | (isnan (p(:)) & isnan (expected(:)));
  if (! all (same))
    at = find (! same, 1);
    error ('test:mismatch', 'trial %d (%d x %d, fs %g %g %g): element %d is %.9g, expected %.9g', ...
           trial, M, N, fs, at, p(at), expected(at));
  end
  % The search on every tenth case (the literal one is slow here): table and
  % distances bit for bit.
  if (mod (trial, 10) == 0)
    [expectedTable, expectedDistances] = search_reference (expected, M, N, fix (ws), 2 * fix (fs(3)) + 1);
    assert (isequal (typecast (t(:), 'uint64'), typecast (expectedTable(:), 'uint64')), 'table, trial %d', trial);
    assert (isequal (typecast (d(:), 'uint64'), typecast (expectedDistances(:), 'uint64')), ...
            'distances, trial %d', trial);
  end
end

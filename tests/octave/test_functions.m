% The helper functions shipped beside the modules: each is found there, not
% in demo/, its help runs as printed, and unfilled slots never bring in an
% unrelated pixel.
helpers = {'stack_from_table', 'nonlocal_mean', 'weighted_nonlocal_mean', 'training_loss'};
moduleDir = fileparts(which('peerseek'));
for i = 1:numel(helpers)
  where = which(helpers{i});
  assert(strcmp(fileparts(where), moduleDir), sprintf('%s resolves to %s', helpers{i}, where));
  lines = strsplit(fileread(where), "\n");
  first = find(strncmp(lines, '%   Example', 11), 1);
  last = find(strncmp(lines, '%   See also', 12), 1);
  assert(~isempty(first) && ~isempty(last), [helpers{i} ': no example in help']);
  evalc(strjoin(regexprep(lines(first + 1:last - 1), '^%', ''), "\n"));
end

% A NaN pixel gets no slot at all: with the distances its stack is itself
% throughout and both means keep its value; without them only the later
% unfilled slots are replaced.
img = magic(6) / 36;
img(3, 4) = NaN;
[table, ~, distances] = peerseek(img, [1 1 2], 2, 'Selection', 'nearest', 'Patches', false);
nanPixel = 2 + 3 * 6;   % 0-based index of (3, 4)
stack = stack_from_table(table, distances);
assert(all(stack(nanPixel + 1, :) == nanPixel));
% Pixel 0 may genuinely match itself in several slots: kept with distances.
assert(isequal(stack_from_table(table, distances)(1, :), table(:, 1)'));
mean = weighted_nonlocal_mean(img, table, distances, 0.5);
assert(isnan(mean(3, 4)));


assert(isequal(weighted_nonlocal_mean([5 7], [0 1; 0 0], [0 0; 1e10 1e10], 1e5), [5 7]));
assert(isequal(weighted_nonlocal_mean([5 7], [0 1; 0 0], [1e10 1e10; 1e10 1e10], 1), [5 7]));

function write_montage(file, images, scale, titles)
%WRITE_MONTAGE  Images side by side, values clipped to [0, 1], white gaps.
%   Each image is enlarged SCALE times by pixel repetition so that single
%   pixels stay visible. With TITLES (a cell array of strings, one per
%   image), each panel gets its title above it, drawn through a hidden
%   figure.
gap = 4;
height = size(images{1}, 1) * scale;
montage = ones(height, 0);
for i = 1:numel(images)
  tile = kron(min(max(images{i}, 0), 1), ones(scale));
  if i > 1, montage = [montage, ones(height, gap)]; end %#ok<AGROW>
  montage = [montage, tile]; %#ok<AGROW>
end
if nargin < 4
  imwrite(uint8(round(255 * montage)), file);
  return;
end
if exist('OCTAVE_VERSION', 'builtin')
  warning('off', 'Octave:gnuplot-graphics');  % see plot_energy
end
% One axes per panel at its place in the montage, a strip above for the
% titles; print at 90 dpi draws 1.25 pixels per figure pixel.
strip = 36;
[rows, columns] = size(montage);
total = [columns, rows + strip];
figureHandle = figure('visible', 'off', 'position', [0 0 total / 1.25], 'color', 'w');
left = 0;
for i = 1:numel(images)
  width = size(images{i}, 2) * scale;
  axes('position', [left / total(1), 0, width / total(1), rows / total(2)]);
  imshow(montage(:, left + 1:left + width));
  title(titles{i}, 'fontsize', 9);
  left = left + width + gap;
end
print(figureHandle, file, '-dpng', '-r90');
close(figureHandle);
end

function write_montage(file, images, scale, titles)
%WRITE_MONTAGE  Images side by side with a title above each, as a PNG.
%   WRITE_MONTAGE(FILE, IMAGES, SCALE, TITLES) shows each image of the cell
%   array IMAGES (values clipped to [0, 1], grey) at SCALE screen pixels per
%   image pixel, each under its title (TITLES{i}: the method and its PSNR).
if nargin < 4, titles = repmat({''}, 1, numel(images)); end
if exist('OCTAVE_VERSION', 'builtin')
  % octave-cli draws through gnuplot, which Octave calls discouraged; it is
  % the only toolkit without a display.
  warning('off', 'Octave:gnuplot-graphics');
end
[M, N] = size(images{1});
count = numel(images);
gap = 12;
band = 28;   % room for a title line above each panel
width = count * N * scale + (count + 1) * gap;
height = M * scale + band + gap;
dpi = 90;
figureHandle = figure('visible', 'off');
set(figureHandle, 'paperunits', 'inches', 'paperposition', [0 0 width height] / dpi, 'color', 'w');
for i = 1:count
  left = (gap + (i - 1) * (N * scale + gap)) / width;
  axes('position', [left, gap / height, N * scale / width, M * scale / height]);
  tile = min(max(images{i}, 0), 1);
  image(repmat(tile, [1 1 3]));
  axis image off;
  title(titles{i}, 'fontsize', 8, 'interpreter', 'none');
end
print(figureHandle, file, '-dpng', sprintf('-r%d', dpi));
close(figureHandle);
end

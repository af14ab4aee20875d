function write_montage(file, images, scale)
%WRITE_MONTAGE  Images side by side, values clipped to [0, 1], white gaps.
%   Each image is enlarged SCALE times by pixel repetition so that single
%   pixels stay visible.
gap = 4;
height = size(images{1}, 1) * scale;
montage = ones(height, 0);
for i = 1:numel(images)
  tile = kron(min(max(images{i}, 0), 1), ones(scale));
  if i > 1, montage = [montage, ones(height, gap)]; end %#ok<AGROW>
  montage = [montage, tile]; %#ok<AGROW>
end
imwrite(uint8(round(255 * montage)), file);
end

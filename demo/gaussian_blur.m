function out = gaussian_blur(image, sigma)
%GAUSSIAN_BLUR  Separable Gaussian blur with the border rows and columns repeated.
%   OUT = GAUSSIAN_BLUR(IMAGE, SIGMA): kernel radius ceil(3*SIGMA), weights
%   normalized to sum 1.
r = ceil(3 * sigma);
g = exp(-(-r:r) .^ 2 / (2 * sigma ^ 2));
g = g / sum(g);
rowsPadded = [ones(1, r), 1:size(image, 1), size(image, 1) * ones(1, r)];
columnsPadded = [ones(1, r), 1:size(image, 2), size(image, 2) * ones(1, r)];
out = conv2(g, g, image(rowsPadded, columnsPadded), 'valid');
end

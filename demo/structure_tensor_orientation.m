function orientation = structure_tensor_orientation(image, gradientSigma, tensorSigma)
%STRUCTURE_TENSOR_ORIENTATION  Per-pixel edge direction, in tiltseek's convention.
%   ORIENTATION = STRUCTURE_TENSOR_ORIENTATION(IMAGE, GRADIENTSIGMA, TENSORSIGMA)
%   smooths IMAGE (Gaussian, GRADIENTSIGMA), takes central differences, smooths
%   the structure tensor (TENSORSIGMA) and returns the angle of its minor
%   eigenvector, the direction along the edges. tiltseek points a patch's
%   column axis along (row, column) = (cos(theta), sin(theta)), so the patches
%   are laid along the edges; flat regions give about pi/2, the axis-aligned grid.
smoothed = gaussian_blur(image, gradientSigma);
gradRow = (smoothed([2:end end], :) - smoothed([1 1:end-1], :)) / 2;
gradCol = (smoothed(:, [2:end end]) - smoothed(:, [1 1:end-1])) / 2;
jrr = gaussian_blur(gradRow .^ 2, tensorSigma);
jcc = gaussian_blur(gradCol .^ 2, tensorSigma);
jrc = gaussian_blur(gradRow .* gradCol, tensorSigma);
% Angle of the major eigenvector (the gradient direction) in (row, column)
% coordinates; the edge runs a quarter turn from it.
gradientAngle = 0.5 * atan2(2 * jrc, jrr - jcc);
orientation = gradientAngle + pi / 2;
end

function out = gaussian_blur(image, sigma)
% Separable Gaussian with replicated borders.
radius = ceil(3 * sigma);
x = -radius:radius;
g = exp(-x .^ 2 / (2 * sigma ^ 2));
g = g / sum(g);
[M, N] = size(image);
rows = min(max((1 - radius):(M + radius), 1), M);
cols = min(max((1 - radius):(N + radius), 1), N);
out = conv2(g', g, image(rows, cols), 'valid');
end

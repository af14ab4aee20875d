function clean = demo_image(n)
%DEMO_IMAGE  The demo's clean image: the centre n x n of Octave's penny.
%   CLEAN = DEMO_IMAGE(N) returns the centre N x N (N <= 128) of the 128 x 128
%   relief of a one-cent coin that Octave ships as penny.mat (Debian package
%   octave-common, GPL-3+; MATLAB ships a penny.mat with the same variable P),
%   scaled from 1..255 to about [0, 1].
if nargin < 1, n = 128; end
if exist('OCTAVE_VERSION', 'builtin')
  file = file_in_loadpath('penny.mat');
else
  file = which('penny.mat');
end
if isempty(file)
  error('nlstack:demo', 'penny.mat not found: it comes with Octave (package octave-common)');
end
data = load(file);
image = double(data.P) / 255;
if n > size(image, 1) || n < 8
  error('nlstack:demo', 'demo size must be from 8 to %d', size(image, 1));
end
first = floor((size(image, 1) - n) / 2) + 1;
clean = image(first:first + n - 1, first:first + n - 1);
end

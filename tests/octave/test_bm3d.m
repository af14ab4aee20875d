% bm3d from a real Octave script: it denoises better than nlmeans on a
% piecewise-smooth image, the defaults are the documented ones, options in
% any case, the same bits on any thread count, NaN blocks give no values,
% and the messages and identifiers through Octave's error mechanism.
randn('state', 7);
[x, y] = meshgrid(linspace(0, 1, 96), linspace(0, 1, 90));
clean = 0.3 + 0.4 * (x > 0.4) + 0.2 * sin(8 * y) .* (y < 0.6);
noisy = clean + 0.1 * randn(size(clean));
score = @(u) 10 * log10(1 / mean((u(:) - clean(:)) .^ 2));
denoised = bm3d(noisy, 0.1);
assert(size(denoised), size(clean));
assert(score(denoised) > score(nlmeans(noisy, 0.1)) + 0.5, ...
       sprintf('bm3d %.2f dB, nlmeans %.2f dB', score(denoised), score(nlmeans(noisy, 0.1))));
assert(score(bm3d(noisy, 0.1, 'Stage', 'hard')) > score(noisy) + 5);

% The defaults, and later pairs overriding earlier ones.
assert(isequal(bm3d(noisy, 0.1, 'blocksize', 8, 'STEP', [3 3], 'GroupSize', [16 32], 'SearchRadius', 19, ...
                    'Lambda', 2.5, 'Stage', 'both'), denoised));
assert(isequal(bm3d(noisy, 0.1, 'Lambda', 1, 'lambda', 2.5), denoised));
high = bm3d(noisy, 0.2);
assert(isequal(bm3d(noisy, 0.2, 'BlockSize', [12 11], 'Step', [4 6], 'Lambda', 2.8), high));
colour = cat(3, noisy(:, 1:90), noisy(:, 1:90)', noisy(:, 7:96));
assert(size(bm3d(colour, 0.1)), [90 90 3]);
assert(isequal(bm3d(colour, 0.1, 'ColourTransform', 'Opponent', 'Lambda', 2.7), bm3d(colour, 0.1)));
assert(~isequal(bm3d(colour, 0.1, 'ColourTransform', 'none'), bm3d(colour, 0.1)));

% The same bits on one thread and on many.
setenv('NLSTACK_THREADS', '1'); one = bm3d(colour, 0.1);
setenv('NLSTACK_THREADS', '5'); five = bm3d(colour, 0.1);
setenv('NLSTACK_THREADS', '');
assert(isequal(one, five));

% A NaN stays where it is and spreads to no other pixel; an image smaller
% than a block is still denoised.
holed = noisy; holed(40, 50) = NaN;
out = bm3d(holed, 0.1);
assert(isnan(out(40, 50)) && sum(isnan(out(:))) == 1);
assert(size(bm3d(rand(5, 3), 0.1)), [5 3]);
assert(size(bm3d(zeros(0, 4), 0.1)), [0 4]);

calls = {
  @() bm3d(noisy), '', 'bm3d: The input arguments should be at least 2: image, noise sigma, then name-value options';
  @() bm3d(int32(noisy), 0.1), 'nlstack:badImageClass', 'bm3d: image must be a real double, single, uint8, uint16 or int16 array';
  @() bm3d(noisy, 0), 'nlstack:notPositive', 'bm3d: noise sigma must be finite and positive (it is 0)';
  @() bm3d(noisy, 0.1, 'GroupSize', 12), 'nlstack:badOptionValue', 'bm3d: option ''GroupSize'' takes powers of two from 1 to 128 (it has 12)';
  @() bm3d(noisy, 0.1, 'Stage', 'wiener'), 'nlstack:badOptionValue', 'bm3d: option ''Stage'' must be ''both'' or ''hard''';
  @() bm3d(noisy, 0.1, 'Window', 3), 'nlstack:unknownOption', 'bm3d: unknown option ''Window''; the options are ''BlockSize'', ''Step'', ''GroupSize'', ''SearchRadius'', ''Lambda'', ''Stage'', ''ColourTransform'', ''Frame'' and ''DataRange''';
};
for i = 1:rows(calls)
  try
    out = calls{i, 1}();
    error('test:noError', 'call %d was accepted', i);
  catch err
    assert(strcmp(err.message, calls{i, 3}), err.message);
    assert(strcmp(err.identifier, calls{i, 2}), err.identifier);
  end
end

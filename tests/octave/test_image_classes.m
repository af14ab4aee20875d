% The denoisers' image classes through Octave: single, uint8, uint16 and
% int16 images give the double call's result on the same values, converted
% back by Octave's own conversion (nearest, ties away from zero, saturated;
% single to nearest even), noise_sigma answers in double, and a sigma below
% one grey level of an integer image warns by its identifier.
randn('state', 3);
[x, y] = meshgrid(linspace(0, 1, 40), linspace(0, 1, 33));
clean = 0.2 + 0.6 * (x > 0.5) + 0.1 * sin(9 * y);
noisy = clean + 0.1 * randn(size(clean));
square = noisy(:, 1:33);
colour = cat(3, square, square', square(end:-1:1, :));
cases = {
  'single', @single, 1, 0.1, 1;
  'uint8', @uint8, 255, 25, 255;
  'uint16', @uint16, 65535, 6000, 65535;
  'int16', @int16, 32767, 3000, 65535;
};
for k = 1:rows(cases)
  [name, convert, scale, sigma, range] = cases{k, :};
  for image = {noisy, colour}
    in = convert(image{1} * scale);  % saturates the values beyond the class's range
    values = double(in);
    got = nlmeans(in, sigma);
    assert(class(got), name);
    assert(isequal(got, convert(nlmeans(values, sigma))), [name ' nlmeans']);
    got = bm3d(in, sigma);
    assert(class(got), name);
    % bm3d's thresholds follow the class's range.
    assert(isequal(got, convert(bm3d(values, sigma, 'DataRange', range))), [name ' bm3d']);
    estimated = noise_sigma(in);
    assert(class(estimated), 'double');
    assert(isequal(estimated, noise_sigma(values)), [name ' noise_sigma']);
    assert(isequal(nlmeans(in), convert(nlmeans(values))), [name ' nlmeans, sigma estimated']);
    assert(isequal(nlmeans(in, sigma, 'Volume', true), convert(nlmeans(values, sigma, 'Volume', true))), ...
           [name ' nlmeans volume']);
  end
end
% 25 grey levels of a uint8 image is 25/255 of the same image in 0..1.
assert(abs(noise_sigma(uint8(noisy * 255)) / 255 - noise_sigma(double(uint8(noisy * 255)) / 255)) < 1e-12);

% The wrong-scale mistake: a sigma meant for a 0..1 image.
lastwarn('');
nlmeans(uint8(noisy * 255), 0.1);
[~, id] = lastwarn();
assert(id, 'nlstack:sigmaBelowOneUnit');
lastwarn('');
bm3d(int16(noisy * 1000), 0.5);
[~, id] = lastwarn();
assert(id, 'nlstack:sigmaBelowOneUnit');
lastwarn('');
nlmeans(single(noisy), 0.1);
[~, id] = lastwarn();
assert(id, '');

calls = {@() nlmeans(int32(noisy), 0.1), @() bm3d(logical(noisy > 0.5), 0.1), @() noise_sigma(single(noisy) * 1i)};
for k = 1:numel(calls)
  try
    calls{k}();
    error('refused:not', 'not refused');
  catch err
    assert(err.identifier, 'nlstack:badImageClass');
  end
end

% nlmeans from a real Octave script: grey and colour results against the
% plain-Octave reference, options in any case, the same bits on any thread
% count, and the messages and identifiers through Octave's error mechanism.
rand('state', 3);
grey = rand(11, 9);
colour = rand(10, 7, 3);
tolerance = 1e-12;
assert(size(nlmeans(grey, 0.2)), [11 9]);
assert(size(nlmeans(colour, 0.2)), [10 7 3]);
out = nlmeans(grey, 0.2, 'PatchRadius', 1, 'SearchRadius', 3, 'h', 0.15);
assert(max(abs(out(:) - reshape(nlmeans_reference(grey, 0.2, 1, 3, 0.15), [], 1))) < tolerance);
out = nlmeans(colour, 0.3, 'patchradius', 1, 'SEARCHRADIUS', 2, 'H', 0.3);
assert(max(abs(out(:) - reshape(nlmeans_reference(colour, 0.3, 1, 2, 0.3), [], 1))) < tolerance);
% Later pairs override earlier ones.
assert(isequal(nlmeans(grey, 0.2, 'PatchRadius', 2, 'SearchRadius', 7, 'h', 1, 'h', 0.7 * 0.2), ...
               nlmeans(grey, 0.2, 'PatchRadius', 2, 'SearchRadius', 7, 'h', 0.7 * 0.2)));

% Settings left out are chosen per call and reported: the call gives the
% bits of the same call with them given. Without sigma it is estimated
% (per channel), and the settings hold the estimate.
scene = kron(rand(8, 6), ones(9)) + 0.1 * randn(72, 54);
[out, used] = nlmeans(scene, 0.1);
assert(size(used), [1 4]);
assert(isequal(out, nlmeans(scene, 0.1, 'PatchRadius', used(1), 'SearchRadius', used(2), 'h', used(3))));
assert(used(4) == 0.1);
[out, used] = nlmeans(scene);
assert(abs(used(4) - 0.1) < 0.02, sprintf('estimated sigma %g', used(4)));
assert(used(4) == noise_sigma(scene));
assert(isequal(out, nlmeans(scene, used(4), 'PatchRadius', used(1), 'SearchRadius', used(2), 'h', used(3))));
painted = cat(3, scene, 0.5 * scene, fliplr(scene));
[out, used] = nlmeans(painted, [0.1 0.05 0.1], 'PatchRadius', 1, 'SearchRadius', 3);
assert(isequal(used(1:2), [1 3]) && isequal(used(4:6), [0.1 0.05 0.1]));
assert(isequal(out, nlmeans(painted, [0.1 0.05 0.1], 'PatchRadius', 1, 'SearchRadius', 3, 'h', used(3))));
[out, used] = nlmeans(painted);
assert(isequal(used(4:6), noise_sigma(painted)));
assert(isequal(out, nlmeans(painted, used(4:6), 'PatchRadius', used(1), 'SearchRadius', used(2), 'h', used(3))));
% One sigma per channel, all equal, is the scalar.
assert(isequal(nlmeans(colour, [0.2 0.2 0.2]), nlmeans(colour, 0.2)));

% 'K' alone selects the nearest candidates; an explicit 'Selection' decides.
assert(isequal(nlmeans(grey, 0.2, 'K', 5), nlmeans(grey, 0.2, 'Selection', 'nearest', 'K', 5)));
assert(isequal(nlmeans(grey, 0.2, 'Selection', 'Nearest'), nlmeans(grey, 0.2, 'K', 31)));
assert(isequal(nlmeans(grey, 0.2, 'K', 5, 'Selection', 'window'), nlmeans(grey, 0.2)));
assert(~isequal(nlmeans(grey, 0.2, 'K', 5), nlmeans(grey, 0.2)));

% The same bits on one thread and on many.
big = rand(70, 40, 2);
setenv('NLSTACK_THREADS', '1'); one = nlmeans(big, 0.1); oneNearest = nlmeans(big, 0.1, 'K', 9);
setenv('NLSTACK_THREADS', '5'); five = nlmeans(big, 0.1); fiveNearest = nlmeans(big, 0.1, 'K', 9);
setenv('NLSTACK_THREADS', '');
assert(isequal(one, five) && isequal(oneNearest, fiveNearest));

% Volumes: a 3-D array is a colour image unless 'Volume' says otherwise;
% voxels outside the mask keep their values; Rician output is never negative.
volume = rand(12, 10, 6);
assert(isequal(nlmeans(volume, 0.2), nlmeans(volume, 0.2, 'Volume', false)));
assert(~isequal(nlmeans(volume, 0.2, 'Volume', true), nlmeans(volume, 0.2)));
assert(size(nlmeans(rand(8, 7, 5, 2), 0.2, 'Volume', true)), [8 7 5 2]);
mask = volume > 0.4;
out = nlmeans(volume, 0.2, 'Volume', true, 'Mask', mask, 'Noise', 'rician', 'SearchRadius', [2 2 1]);
assert(isequal(out(~mask), volume(~mask)) && all(out(mask) >= 0));
assert(isequal(nlmeans(volume, 0.2 * ones(12, 10, 6), 'Volume', true), nlmeans(volume, 0.2, 'Volume', true)));

% A NaN stays where it is: the pixels whose patch holds it keep their own
% values (the NaN its own), every other pixel ends finite.
holed = grey; holed(6, 5) = NaN;
out = nlmeans(holed, 0.2, 'PatchRadius', 1, 'SearchRadius', 2);
assert(isequaln(out(5:7, 4:6), holed(5:7, 4:6)));
assert(sum(isnan(out(:))), 1);

assert(size(nlmeans(zeros(0, 4), 0.1)), [0 4]);

calls = {
  @() nlmeans(), '', 'nlmeans: The input arguments should be at least 1: image, noise sigma (estimated when left out), then name-value options';
  @() nlmeans(grey, [0.1 0.2]), 'nlstack:sigmaShape', 'nlmeans: noise sigma must be a scalar or a 1 x 1 vector, one sigma per channel (it is 1 x 2)';
  @() nlmeans(grey, 0.1, 'SearchRadius', 2.5), 'nlstack:notInteger', 'nlmeans: SearchRadius must be a whole number (it is 2.5)';
  @() nlmeans(int32(grey), 0.1), 'nlstack:badImageClass', 'nlmeans: image must be a real double, single, uint8, uint16 or int16 array';
  @() nlmeans(rand(2, 2, 17), 0.1), 'nlstack:channelCount', 'nlmeans: image has 17 channels; at most 16 are matched together';
  @() nlmeans(grey, -1), 'nlstack:notPositive', 'nlmeans: noise sigma must be finite and positive (it is -1)';
  @() nlmeans(grey, 0.1, 'h'), 'nlstack:badOptionValue', 'nlmeans: option ''h'' has no value';
  @() nlmeans(grey, 0.1, 'Window', 3), 'nlstack:unknownOption', 'nlmeans: unknown option ''Window''; the options are ''PatchRadius'', ''SearchRadius'', ''h'', ''K'', ''Selection'', ''Volume'', ''Noise'' and ''Mask''';
  @() nlmeans(grey, 0.1, 'Selection', 'all'), 'nlstack:badOptionValue', 'nlmeans: option ''Selection'' must be ''window'' or ''nearest''';
  @() nlmeans(grey, 0.1, 'PatchRadius', -2), 'nlstack:negativeSize', 'nlmeans: PatchRadius must not be negative';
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

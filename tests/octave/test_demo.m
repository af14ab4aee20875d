% The demo end to end on a small crop: every result beats the noisy input,
% the energy decreases at every step and both pictures are written. Then the
% README's pipeline script, whose adjoint gap must be rounding only.
addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'demo'));
output = tempname();
results = nlstack_demo('size', 48, 'iterations', 8, 'output', output);

for name = {'peerseekMean', 'tiltseekMean', 'variational'}
  assert(results.psnr.(name{1}) > results.psnr.noisy + 1, ...
         sprintf('%s: %.2f dB, noisy %.2f dB', name{1}, results.psnr.(name{1}), results.psnr.noisy));
end
assert(numel(results.energy) == 9 && all(diff(results.energy) < 0), 'energy does not decrease');

montage = imread(results.montage);
assert(isequal(size(montage), [96, 5 * 96 + 4 * 4]), 'montage size');
plot = imread(results.energyPlot);
assert(size(plot, 1) > 100 && size(plot, 2) > 100, 'energy plot size');
confirm_recursive_rmdir(false, 'local');
rmdir(output, 's');

overview_pipeline;
assert(all(abs(adjointGap) < 1e-9 * sum(abs(u .* filtered))), 'adjoint gap');
assert(isequal(size(stackMean), size(image)));

% The demo end to end on the full image (about a second): every result beats
% the noisy input, the weighted nonlocal mean beats both the plain one and the
% best Gaussian blur, so does nlmeans, bm3d beats nlmeans, the energy decreases at every step and
% both pictures are written. Then the README's pipeline script, whose adjoint gap must be
% rounding only.
addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'demo'));
output = tempname();
results = nlstack_demo('iterations', 8, 'output', output);

for name = {'peerseekMean', 'weightedMean', 'nlmeans', 'bm3d', 'gaussianBlur', 'tiltseekMean', 'variational'}
  assert(results.psnr.(name{1}) > results.psnr.noisy + 1, ...
         sprintf('%s: %.2f dB, noisy %.2f dB', name{1}, results.psnr.(name{1}), results.psnr.noisy));
end
assert(results.psnr.weightedMean > results.psnr.gaussianBlur, ...
       sprintf('weighted mean %.2f dB, Gaussian blur %.2f dB', results.psnr.weightedMean, results.psnr.gaussianBlur));
assert(results.psnr.weightedMean > results.psnr.peerseekMean, 'weighted mean below the plain one');
assert(results.psnr.nlmeans > results.psnr.gaussianBlur, ...
       sprintf('nlmeans %.2f dB, Gaussian blur %.2f dB', results.psnr.nlmeans, results.psnr.gaussianBlur));
assert(results.psnr.bm3d > results.psnr.nlmeans, ...
       sprintf('bm3d %.2f dB, nlmeans %.2f dB', results.psnr.bm3d, results.psnr.nlmeans));
assert(numel(results.energy) == 9 && all(diff(results.energy) < 0), 'energy does not decrease');

% Unfilled slots (distance 1e10) weigh nothing: a slot table whose second
% slot is unfilled and names pixel 0 leaves each pixel its own value, even
% with h so wide that exp(-1e10/h^2) is not 0.
assert(isequal(weighted_nonlocal_mean([5 7], [0 1; 0 0], [0 0; 1e10 1e10], 1e5), [5 7]));

montage = imread(results.montage);
% Eight 256 x 256 panels 4 pixels apart, a strip for the titles above.
assert(all(abs(size(montage)(1:2) - [256 + 36, 8 * 256 + 7 * 4]) <= 2), 'montage size');
plot = imread(results.energyPlot);
assert(size(plot, 1) > 100 && size(plot, 2) > 100, 'energy plot size');
confirm_recursive_rmdir(false, 'local');
rmdir(output, 's');

overview_pipeline;
assert(all(abs(adjointGap) < 1e-9 * sum(abs(u .* filtered))), 'adjoint gap');
assert(isequal(size(stackMean), size(image)));

% The video demo: the video as a volume beats its frames one by one.
video = video_denoise();
assert(video.psnr.video > video.psnr.frames && video.psnr.frames > video.psnr.noisy + 1, ...
       sprintf('video %.2f dB, frames %.2f dB, noisy %.2f dB', video.psnr.video, video.psnr.frames, video.psnr.noisy));

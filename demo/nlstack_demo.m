function results = nlstack_demo(varargin)
%NLSTACK_DEMO  Nonlocal denoising with all four nlstack modules.
%   RESULTS = NLSTACK_DEMO() denoises the 128 x 128 penny image with seeded
%   Gaussian noise four ways, next to a Gaussian-blur baseline, and writes
%   montage.png and energy.png:
%     1. nonlocal mean over peerseek's neighbours (stackgather);
%     2. weighted nonlocal mean: each slot weighted by exp(-d/h^2) from
%        peerseek's third output, the distances, measured on a Gaussian
%        pre-filtered copy (the pilot) and applied to the noisy values;
%     3. nlmeans, the nonlocal-means module, its settings chosen per image,
%        and bm3d, block matching and collaborative 3-D filtering, with its
%        defaults;
%     4. the plain mean over tiltseek's neighbours, patches turned along the
%        edges given by a structure-tensor orientation field;
%     5. gradient descent on a nonlocal Charbonnier energy whose operator is
%        stackgather and whose transpose is stackscatter.
%   The baseline is the best Gaussian blur of the noisy image over a fixed
%   list of widths (chosen against the clean image, so a strong baseline).
%   Options (name, value): 'size' (centre crop, default 128), 'sigma' (noise,
%   default 0.08), 'iterations' (default 30), 'output' (folder; default the
%   environment variable NLSTACK_DEMO_OUTPUT, else demo/output).
%   RESULTS has fields psnr (noisy, peerseekMean, weightedMean, nlmeans, bm3d,
%   gaussianBlur, tiltseekMean, variational), gaussianSigma, energy, outputDir, montage and
%   energyPlot.
[options, outputDir] = demo_options(struct('size', 128, 'sigma', 0.08, 'iterations', 30, 'output', ''), varargin);

patchRadii = [2 2];       % 5 x 5 patches
slotHalfCount = 4;        % K = 9 neighbours per pixel
searchRadius = 7;         % 15 x 15 search window
weightedRadii = [1 1];    % 3 x 3 patches for the weighted mean
weightedHalfCount = 31;   % K = 63 slots
weightedRadius = 10;      % 21 x 21 search window
pilotSigma = 1.5;         % pre-filter of the image the distances are measured on
hSquared = 0.5 * prod(2 * weightedRadii + 1) * options.sigma ^ 2;
blurSigmas = 0.5:0.25:3;
lambda = 1.5;
epsilon = 0.15;
seed = 7;

stage = tic;
clean = demo_image(options.size);
if exist('OCTAVE_VERSION', 'builtin')
  randn('state', seed); %#ok<RAND>
else
  rng(seed, 'twister');
end
noisy = clean + options.sigma * randn(size(clean));
results.psnr.noisy = psnr_of(noisy, clean);
report(1, sprintf('penny %d x %d, Gaussian noise sigma %.3g (seed %d)', ...
                  size(clean, 1), size(clean, 2), options.sigma, seed), ...
       stage, results.psnr.noisy);

stage = tic;
[table, patches] = peerseek(noisy, [patchRadii slotHalfCount], searchRadius); %#ok<ASGLU>
axisStack = stack_from_table(table);
peerseekMean = nonlocal_mean(noisy, axisStack);
results.psnr.peerseekMean = psnr_of(peerseekMean, clean);
report(2, sprintf('peerseek %dx%d patches, K = %d, window %dx%d + stackgather mean', ...
                  2 * patchRadii + 1, 2 * slotHalfCount + 1, 2 * searchRadius + 1, 2 * searchRadius + 1), ...
       stage, results.psnr.peerseekMean);

stage = tic;
[table, patches, distances] = peerseek(gaussian_blur(noisy, pilotSigma), ...
                                       [weightedRadii weightedHalfCount], weightedRadius); %#ok<ASGLU>
weightedMean = weighted_nonlocal_mean(noisy, table, distances, sqrt(hSquared));
results.psnr.weightedMean = psnr_of(weightedMean, clean);
sameSlotsMean = psnr_of(nonlocal_mean(noisy, stack_from_table(table)), clean);
report(3, sprintf('weighted mean, peerseek %dx%d K = %d %dx%d on blur %.3g (unweighted %.2f dB)', ...
                  2 * weightedRadii + 1, 2 * weightedHalfCount + 1, 2 * weightedRadius + 1, ...
                  2 * weightedRadius + 1, pilotSigma, sameSlotsMean), ...
       stage, results.psnr.weightedMean);

stage = tic;
[denoised, used] = nlmeans(noisy, options.sigma);
results.psnr.nlmeans = psnr_of(denoised, clean);
report(4, sprintf('nlmeans, settings chosen (patch radius %d, search radius %d, h = %.2f sigma)', used(1), ...
                  used(2), used(3) / options.sigma), stage, results.psnr.nlmeans);

stage = tic;
blockMatched = bm3d(noisy, options.sigma);
results.psnr.bm3d = psnr_of(blockMatched, clean);
report(5, 'bm3d, defaults (8x8 blocks, 39x39 window, hard threshold then Wiener)', stage, results.psnr.bm3d);

stage = tic;
blurPsnr = arrayfun(@(s) psnr_of(gaussian_blur(noisy, s), clean), blurSigmas);
[results.psnr.gaussianBlur, best] = max(blurPsnr);
results.gaussianSigma = blurSigmas(best);
report(6, sprintf('baseline: Gaussian blur, best sigma %.3g of %.3g..%.3g', results.gaussianSigma, ...
                  blurSigmas(1), blurSigmas(end)), stage, results.psnr.gaussianBlur);

stage = tic;
orientation = structure_tensor_orientation(noisy, 1, 2);
report(7, 'orientation field from the structure tensor', stage, []);

stage = tic;
[table, patches] = tiltseek(noisy, [patchRadii slotHalfCount], orientation, searchRadius); %#ok<ASGLU>
tiltseekMean = nonlocal_mean(noisy, stack_from_table(table));
results.psnr.tiltseekMean = psnr_of(tiltseekMean, clean);
report(8, 'tiltseek along the edges + stackgather mean', stage, results.psnr.tiltseekMean);

stage = tic;
fprintf('      nonlocal variational over the peerseek stack: lambda %.3g, epsilon %.3g, %d steps\n', ...
        lambda, epsilon, options.iterations);
printEnergy = @(k, e) fprintf('        iteration %2d  energy %.6g\n', k, e);
[variational, energy, step] = nonlocal_variational(noisy, axisStack, lambda, epsilon, ...
                                                   options.iterations, printEnergy);
results.energy = energy;
results.psnr.variational = psnr_of(variational, clean);
decreasing = all(diff(energy) < 0);
report(9, sprintf('gradient descent, step %.3g: energy %s', ...
                  step, ternary(decreasing, 'decreased at every step', 'did NOT always decrease')), ...
       stage, results.psnr.variational);

stage = tic;
results.outputDir = outputDir;
results.montage = fullfile(outputDir, 'montage.png');
results.energyPlot = fullfile(outputDir, 'energy.png');
labels = {'clean', sprintf('noisy %.2f dB', results.psnr.noisy), ...
          sprintf('peerseek mean %.2f dB', results.psnr.peerseekMean), ...
          sprintf('weighted mean %.2f dB', results.psnr.weightedMean), sprintf('nlmeans %.2f dB', results.psnr.nlmeans), ...
          sprintf('bm3d %.2f dB', results.psnr.bm3d), ...
          sprintf('tiltseek mean %.2f dB', results.psnr.tiltseekMean), ...
          sprintf('variational %.2f dB', results.psnr.variational)};
write_montage(results.montage, {clean, noisy, peerseekMean, weightedMean, denoised, blockMatched, tiltseekMean, ...
                                variational}, 2, labels);
plot_energy(results.energyPlot, energy);
report(10, 'pictures written', stage, []);
fprintf('nlstack demo output in %s\n', outputDir);
fprintf(['  montage.png: clean | noisy %.2f dB | peerseek mean %.2f dB | weighted mean %.2f dB | ', ...
         'nlmeans %.2f dB | bm3d %.2f dB | tiltseek mean %.2f dB | variational %.2f dB\n'], results.psnr.noisy, ...
        results.psnr.peerseekMean, results.psnr.weightedMean, results.psnr.nlmeans, results.psnr.bm3d, ...
        results.psnr.tiltseekMean, ...
        results.psnr.variational);
fprintf('  baseline:    Gaussian blur sigma %.3g %.2f dB\n', results.gaussianSigma, results.psnr.gaussianBlur);
fprintf('  energy.png:  energy per iteration, %.6g -> %.6g\n', energy(1), energy(end));
end

function report(number, text, stage, psnr)
seconds = toc(stage);
if isempty(psnr)
  fprintf('[%d/10] %-76s %6.2f s\n', number, text, seconds);
else
  fprintf('[%d/10] %-76s %6.2f s  PSNR %6.2f dB\n', number, text, seconds, psnr);
end
end

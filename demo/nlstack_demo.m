function results = nlstack_demo(varargin)
%NLSTACK_DEMO  Nonlocal denoising with all four nlstack modules.
%   RESULTS = NLSTACK_DEMO() denoises the 128 x 128 penny image with seeded
%   Gaussian noise three ways and writes montage.png and energy.png:
%     1. nonlocal mean over peerseek's neighbours (stackgather);
%     2. the same over tiltseek's neighbours, patches turned along the edges
%        given by a structure-tensor orientation field;
%     3. gradient descent on a nonlocal Charbonnier energy whose operator is
%        stackgather and whose transpose is stackscatter.
%   Options (name, value): 'size' (centre crop, default 128), 'sigma' (noise,
%   default 0.08), 'iterations' (default 30), 'output' (folder; default the
%   environment variable NLSTACK_DEMO_OUTPUT, else demo/output).
%   RESULTS has fields psnr (noisy, peerseekMean, tiltseekMean, variational),
%   energy, outputDir, montage, energyPlot and seconds.
options = struct('size', 128, 'sigma', 0.08, 'iterations', 30, 'output', '');
for i = 1:2:numel(varargin)
  if ~isfield(options, varargin{i})
    error('nlstack:demo', 'unknown option %s (size, sigma, iterations, output)', varargin{i});
  end
  options.(varargin{i}) = varargin{i + 1};
end
outputDir = options.output;
if isempty(outputDir), outputDir = getenv('NLSTACK_DEMO_OUTPUT'); end
if isempty(outputDir), outputDir = fullfile(fileparts(mfilename('fullpath')), 'output'); end
if ~exist(outputDir, 'dir'), mkdir(outputDir); end
outputDir = absolute_path(outputDir);

patchRadii = [2 2];       % 5 x 5 patches
slotHalfCount = 4;        % K = 9 neighbours per pixel
searchRadius = 7;         % 15 x 15 search window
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
orientation = structure_tensor_orientation(noisy, 1, 2);
report(3, 'orientation field from the structure tensor', stage, []);

stage = tic;
[table, patches] = tiltseek(noisy, [patchRadii slotHalfCount], orientation, searchRadius); %#ok<ASGLU>
tiltseekMean = nonlocal_mean(noisy, stack_from_table(table));
results.psnr.tiltseekMean = psnr_of(tiltseekMean, clean);
report(4, 'tiltseek along the edges + stackgather mean', stage, results.psnr.tiltseekMean);

stage = tic;
fprintf('      nonlocal variational over the peerseek stack: lambda %.3g, epsilon %.3g, %d steps\n', ...
        lambda, epsilon, options.iterations);
printEnergy = @(k, e) fprintf('        iteration %2d  energy %.6g\n', k, e);
[variational, energy, step] = nonlocal_variational(noisy, axisStack, lambda, epsilon, ...
                                                   options.iterations, printEnergy);
results.energy = energy;
results.psnr.variational = psnr_of(variational, clean);
decreasing = all(diff(energy) < 0);
report(5, sprintf('gradient descent, step %.3g: energy %s', ...
                  step, ternary(decreasing, 'decreased at every step', 'did NOT always decrease')), ...
       stage, results.psnr.variational);

stage = tic;
results.outputDir = outputDir;
results.montage = fullfile(outputDir, 'montage.png');
results.energyPlot = fullfile(outputDir, 'energy.png');
write_montage(results.montage, {clean, noisy, peerseekMean, tiltseekMean, variational}, 2);
plot_energy(results.energyPlot, energy);
report(6, 'pictures written', stage, []);
fprintf('nlstack demo output in %s\n', outputDir);
fprintf('  montage.png: clean | noisy %.2f dB | peerseek mean %.2f dB | tiltseek mean %.2f dB | variational %.2f dB\n', ...
        results.psnr.noisy, results.psnr.peerseekMean, results.psnr.tiltseekMean, results.psnr.variational);
fprintf('  energy.png:  energy per iteration, %.6g -> %.6g\n', energy(1), energy(end));
end

function report(number, text, stage, psnr)
seconds = toc(stage);
if isempty(psnr)
  fprintf('[%d/6] %-66s %6.2f s\n', number, text, seconds);
else
  fprintf('[%d/6] %-66s %6.2f s  PSNR %6.2f dB\n', number, text, seconds, psnr);
end
end

function value = psnr_of(image, clean)
% Peak 1: the clean image lies in [0, 1].
value = 10 * log10(1 / mean((image(:) - clean(:)) .^ 2));
end

function out = ternary(condition, a, b)
if condition, out = a; else, out = b; end
end

function path = absolute_path(path)
here = pwd;
cd(path);
path = pwd;
cd(here);
end

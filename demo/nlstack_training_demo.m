function results = nlstack_training_demo(varargin)
%NLSTACK_TRAINING_DEMO  Learn the kernels of a nonlocal filter with stackfiltergrad.
%   RESULTS = NLSTACK_TRAINING_DEMO() trains the one-step model
%       u = f - sum_b W_b' * phi'(W_b * f)
%   (W_b = stackgather with kernel b over the stack of peerseek's neighbours
%   of the noisy image f, W_b' = stackscatter, phi the Charbonnier penalty)
%   by gradient descent on 1/2 ||u - g||^2 over two noisy crops of the left
%   half of the penny image, with the gradient from stackfiltergrad
%   (training_loss.m), then applies the untrained and the trained model to
%   the right half, which training never sees. Writes training_loss.png,
%   training_kernels.png and training_montage.png.
%   Options (name, value): 'size' (centre crop of penny, default 128),
%   'sigma' (noise, default 0.08), 'iterations' (default 200), 'output'
%   (folder; default the environment variable NLSTACK_DEMO_OUTPUT, else
%   demo/output).
%   RESULTS has fields loss (training loss before each step and at the end),
%   psnr (noisy, untrained, trained: on the held-out half), bank (the
%   learned Kl x B filter bank), outputDir, lossPlot, kernels, montage and
%   seconds.
[options, outputDir] = demo_options(struct('size', 128, 'sigma', 0.08, 'iterations', 200, 'output', ''), varargin);
started = tic;

% The model: B kernels of 3 x 3 samples over the L = 5 ranks of each
% pixel's stack (peerseek with 5 x 5 patches, K = 5, an 11 x 11 window).
matching = [2 2 2];
searchRadius = 5;
model = struct('B', 6, 'filterSize', [3 3 5], 'epsilon', 0.05);
L = model.filterSize(3);
Kl = 9 * L;
seed = 7;

clean = demo_image(options.size);
if exist('OCTAVE_VERSION', 'builtin')
  randn('state', seed); %#ok<RAND>
else
  rng(seed, 'twister');
end
noisy = clean + options.sigma * randn(size(clean));
[M, N] = size(clean);
half = floor(N / 2);
quarter = floor(M / 2);
train = [make_crop(clean(1:quarter, 1:half), noisy(1:quarter, 1:half), matching, searchRadius), ...
         make_crop(clean(quarter + 1:end, 1:half), noisy(quarter + 1:end, 1:half), matching, searchRadius)];
test = make_crop(clean(:, half + 1:end), noisy(:, half + 1:end), matching, searchRadius);
fprintf('[1/4] penny %d x %d, noise sigma %.3g (seed %d): training on two %d x %d crops of the left half,\n', ...
        M, N, options.sigma, seed, quarter, half);
fprintf('      held-out: the right half, %d x %d\n', M, N - half);

% Start from small nonlocal and local differences: rank 0 minus rank b, and
% the pixel minus its right and lower neighbour, plus a little seeded noise.
% Weight (i, j, k) of a kernel is applied to offset (1-i, 1-j) of rank L-1-k.
centre = @(rank) (L - 1 - rank) * 9 + 5;
bank = zeros(Kl, model.B);
for b = 1:L - 1
  bank(centre(0), b) = 1;
  bank(centre(b), b) = -1;
end
bank([centre(0), centre(0) + 3], L) = [1; -1];
bank([centre(0), centre(0) + 1], L + 1) = [1; -1];
if exist('OCTAVE_VERSION', 'builtin')
  randn('state', seed + 1); %#ok<RAND>
else
  rng(seed + 1, 'twister');
end
bank = 0.03 * (bank + 0.1 * randn(Kl, model.B));

[~, ~, before] = training_loss(bank, test, model);
results.psnr.noisy = psnr_of(test.noisy, test.clean);
results.psnr.untrained = psnr_of(before{1}, test.clean);

% Gradient descent with a step that grows while the loss falls and halves
% until it does, so the loss falls at every accepted step.
stage = tic;
step = 1e-3;
[loss, gradient] = training_loss(bank, train, model);
losses = zeros(1, options.iterations + 1);
losses(1) = loss;
taken = 0;
for iteration = 1:options.iterations
  accepted = false;
  for attempt = 1:30
    candidate = bank - step * gradient;
    candidateLoss = training_loss(candidate, train, model);
    if candidateLoss < loss
      accepted = true;
      break;
    end
    step = step / 2;
  end
  if ~accepted, break; end
  bank = candidate;
  step = step * 1.5;
  [loss, gradient] = training_loss(bank, train, model);
  taken = taken + 1;
  losses(taken + 1) = loss;
end
losses = losses(1:taken + 1);
results.loss = losses;
results.bank = bank;
fprintf('[2/4] %d gradient steps: training loss %.4g -> %.4g, %s (%.2f s)\n', taken, losses(1), losses(end), ...
        ternary(all(diff(losses) < 0), 'falling at every step', 'NOT always falling'), toc(stage));

stage = tic;
[~, ~, after] = training_loss(bank, test, model);
results.psnr.trained = psnr_of(after{1}, test.clean);
fprintf('[3/4] held-out half: noisy %.2f dB, untrained model %.2f dB, trained model %.2f dB (%.2f s)\n', ...
        results.psnr.noisy, results.psnr.untrained, results.psnr.trained, toc(stage));

stage = tic;
results.outputDir = outputDir;
results.lossPlot = fullfile(outputDir, 'training_loss.png');
results.kernels = fullfile(outputDir, 'training_kernels.png');
results.montage = fullfile(outputDir, 'training_montage.png');
plot_training_loss(results.lossPlot, losses, results.psnr);
write_kernels(results.kernels, bank, L);
write_montage(results.montage, {test.clean, test.noisy, before{1}, after{1}}, 2, ...
              {'held-out clean', sprintf('noisy %.2f dB', results.psnr.noisy), ...
               sprintf('untrained %.2f dB', results.psnr.untrained), sprintf('trained %.2f dB', results.psnr.trained)});
results.seconds = toc(started);
fprintf('[4/4] pictures written (%.2f s)\n', toc(stage));
fprintf('nlstack training demo output in %s (%.1f s in all)\n', outputDir, results.seconds);
fprintf('  training_loss.png:    training loss per gradient step\n');
fprintf('  training_kernels.png: the %d learned kernels, one row each, ranks 0 .. %d left to right\n', model.B, L - 1);
fprintf('  training_montage.png: held-out clean | noisy %.2f dB | untrained %.2f dB | trained %.2f dB\n', ...
        results.psnr.noisy, results.psnr.untrained, results.psnr.trained);
end

function crop = make_crop(clean, noisy, matching, searchRadius)
[table, patches] = peerseek(noisy, matching, searchRadius); %#ok<ASGLU>
crop = struct('noisy', noisy, 'clean', clean, 'stack', stack_from_table(table));
end

function plot_training_loss(file, losses, psnr)
if exist('OCTAVE_VERSION', 'builtin')
  % octave-cli draws through gnuplot, which Octave calls discouraged; it is
  % the only toolkit without a display.
  warning('off', 'Octave:gnuplot-graphics');
end
figureHandle = figure('visible', 'off');
semilogy(0:numel(losses) - 1, losses, '-');
grid on;
xlabel('gradient step');
ylabel('training loss 1/2 ||u - g||^2');
title(sprintf('held-out PSNR: untrained %.2f dB, trained %.2f dB', psnr.untrained, psnr.trained));
print(figureHandle, file, '-dpng', '-r90');
close(figureHandle);
end

function write_kernels(file, bank, L)
% Each kernel as applied: panel (b, n) shows kernel b's weights of rank n
% (stack column n, 0 the pixel itself) at row offsets -1 .. 1 (down) and
% column offsets -1 .. 1 (right), each kernel scaled by its largest
% magnitude, on one colour scale from -1 to 1.
if exist('OCTAVE_VERSION', 'builtin')
  warning('off', 'Octave:gnuplot-graphics');
end
B = size(bank, 2);
figureHandle = figure('visible', 'off');
set(figureHandle, 'paperunits', 'inches', 'paperposition', [0 0 1.1 * L + 1.2, 1.1 * B + 0.6], 'color', 'w');
% Blue below 0, white at 0, red above.
ramp = linspace(0, 1, 32)';
colormap([ramp, ramp, ones(32, 1); ones(32, 1), flipud(ramp), flipud(ramp)]);
for b = 1:B
  weights = reshape(bank(:, b), 3, 3, L);
  weights = weights(end:-1:1, end:-1:1, end:-1:1);   % mirrored: (dr, dc, rank)
  weights = weights / max(abs(weights(:)));
  for n = 1:L
    subplot(B, L, (b - 1) * L + n);
    imagesc(weights(:, :, n), [-1 1]);
    axis image;
    set(gca, 'xtick', [], 'ytick', []);
    if b == 1, title(sprintf('rank %d', n - 1), 'fontsize', 8); end
    if n == 1, ylabel(sprintf('kernel %d', b), 'fontsize', 8); end
  end
end
% The colour scale, drawn as an image of its own (colorbar with a position
% fails in Octave 7's gnuplot toolkit).
axes('position', [0.92 0.15 0.02 0.7]);
imagesc(1, linspace(1, -1, 64), linspace(1, -1, 64)', [-1 1]);
set(gca, 'xtick', [], 'ydir', 'normal', 'ytick', [-1 -0.5 0 0.5 1], 'yaxislocation', 'right', 'fontsize', 7);
ylabel('weight / largest |weight| of its kernel', 'fontsize', 7);
print(figureHandle, file, '-dpng', '-r90');
close(figureHandle);
end

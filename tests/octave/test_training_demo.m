% The training demo's gradient agrees with central finite differences of its
% loss, and the demo, run small, lowers the training loss at every step,
% lifts the held-out PSNR above the untrained model's and writes its pictures.
addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'demo'));

% Gradient check on a small random problem: two crops, every weight.
randn('state', 5);
model = struct('B', 2, 'filterSize', [3 3 3], 'epsilon', 0.05);
for i = 1:2
  clean = 0.5 + 0.2 * randn(7, 6);
  noisy = clean + 0.1 * randn(7, 6);
  [table, patches] = peerseek(noisy, [1 1 1], 2); %#ok<ASGLU>
  crops(i) = struct('noisy', noisy, 'clean', clean, 'stack', stack_from_table(table)); %#ok<SAGROW>
end
bank = 0.1 * randn(27, 2);
[loss, gradient] = training_loss(bank, crops, model);
h = 1e-6;
numeric = zeros(size(bank));
for w = 1:numel(bank)
  plus = bank;
  plus(w) += h;
  minus = bank;
  minus(w) -= h;
  numeric(w) = (training_loss(plus, crops, model) - training_loss(minus, crops, model)) / (2 * h);
end
relative = max(abs(numeric(:) - gradient(:))) / max(abs(gradient(:)));
assert(relative < 1e-6, sprintf('gradient differs from finite differences by %.3g (relative)', relative));

output = tempname();
results = nlstack_training_demo('size', 48, 'iterations', 40, 'output', output);
assert(numel(results.loss) == 41 && all(diff(results.loss) < 0), 'training loss does not fall at every step');
assert(results.psnr.trained > results.psnr.untrained + 1, ...
       sprintf('held-out: trained %.2f dB, untrained %.2f dB', results.psnr.trained, results.psnr.untrained));
assert(results.psnr.trained > results.psnr.noisy + 1, ...
       sprintf('held-out: trained %.2f dB, noisy %.2f dB', results.psnr.trained, results.psnr.noisy));
montage = imread(results.montage);
assert(size(montage, 2) >= 4 * 48 && size(montage, 1) > 96, 'montage size');
kernels = imread(results.kernels);
assert(size(kernels, 1) > 100 && size(kernels, 2) > 100, 'kernel picture size');
plot = imread(results.lossPlot);
assert(size(plot, 1) > 100 && size(plot, 2) > 100, 'loss plot size');
confirm_recursive_rmdir(false, 'local');
rmdir(output, 's');

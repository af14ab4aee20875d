function results = octave_workloads(repeats)
% The benchmark workloads as an Octave user runs them: each module called
% from octave-cli on one thread and on the default threads, the two settings
% alternated call by call, the fastest of `repeats` calls of each (default 7).
% What the host does on its own thread (creating the outputs, zero-filling
% them, handing them back) is inside these times and outside nlstack_bench's.
%
%   octave-cli --eval "addpath('build/release/octave'); addpath('bench'); octave_workloads"
  if nargin < 1
    repeats = 7;
  end
  M = 256; N = 256;
  [c, r] = meshgrid(0:N-1, 0:M-1);
  image = 100 * sin(r / 9) .* cos(c / 13) + mod(r * 7919 + c * 104729, 256) / 16;
  orientation = 1.2 + 0.6 * sin(r / 20) .* cos(c / 30);
  [table, ~] = peerseek(image, [3 3 4], 10);
  stack = table';
  fs = [7 7 9];
  taps = prod(fs);
  bank8 = sin((1:taps * 8)' / 7);
  bank8 = reshape(bank8, taps, 8);
  bank1 = bank8(:, 1);
  images8 = reshape(cos((1:M * N * 8)' / 11), M * N, 8);
  images1 = images8(:, 1);

  calls = {
    'W-match',           @() match_outputs(@peerseek, image, [3 3 4], 10);
    'W-steer',           @() match_outputs(@tiltseek, image, [3 3 4], orientation, 10);
    'W-gather, B = 8',   @() stackgather(image, bank8, 8, fs, stack);
    'W-gather, B = 1',   @() stackgather(image, bank1, 1, fs, stack);
    'W-scatter, B = 8',  @() stackscatter(images8, bank8, 8, fs, [M N], stack);
    'W-scatter, B = 1',  @() stackscatter(images1, bank1, 1, fs, [M N], stack);
    'W-filtergrad, B = 8', @() stackfiltergrad(image, images8, 8, fs, stack);
    'W-filtergrad, B = 1', @() stackfiltergrad(image, images1, 1, fs, stack);
  };
  previous = getenv('NLSTACK_THREADS');
  results = struct('workload', {}, 'one', {}, 'all', {});
  printf('| workload | 1 thread | default threads | default vs 1 |\n|---|---|---|---|\n');
  for k = 1:rows(calls)
    f = calls{k, 2};
    one = inf; all = inf;
    for rep = 1:repeats
      setenv('NLSTACK_THREADS', '1');
      tic; out = f(); one = min(one, toc);
      setenv('NLSTACK_THREADS', '');
      tic; out = f(); all = min(all, toc);
    end
    results(end + 1) = struct('workload', calls{k, 1}, 'one', one, 'all', all);
    printf('| %s | %.1f ms | %.1f ms | %.1fx |\n', calls{k, 1}, 1e3 * one, 1e3 * all, one / all);
  end
  setenv('NLSTACK_THREADS', previous);
end

% The matching modules return at least two outputs.
function table = match_outputs(module, varargin)
  [table, patches] = module(varargin{:});
end

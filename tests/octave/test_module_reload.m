% The modules cleared and reloaded between calls: `clear all`, `clear
% functions` and `clear NAME` unload a module (its workers woken and joined,
% the process back to the threads it had), `clear mex` is accepted (Octave
% keeps the modules loaded then), and every
% call after a reload, with NLSTACK_THREADS unset and set to 4, gives the bits
% of the first call. State survives `clear all` in a file.
stateFile = fullfile(tempdir(), sprintf('nlstack_reload_%d.mat', getpid()));
threadCount = @() numel(dir('/proc/self/task')) - 2;
baseline = threadCount();
rand('state', 3);
image = round(rand(96, 80) * 6) + rand(96, 80) * 0.01;
orientation = 1.2 + 0.3 * rand(96, 80);
bank = rand(7 * 7 * 9, 4) - 0.5;
images = rand(96 * 80, 4);
[table, ~] = peerseek(image, [1 1 4], 3);
stack = table';
unsetenv('NLSTACK_THREADS');
[t1, p1] = peerseek(image, [3 3 4], 5);
[t2, p2] = tiltseek(image, [2 3 4], orientation, 4);
reference = {t1, t2, stackgather(image, bank, 4, [7 7 9], stack), ...
             stackscatter(images, bank, 4, [7 7 9], [96 80], stack), p1};
round = 0;
save('-binary', stateFile, 'image', 'orientation', 'bank', 'images', 'stack', 'reference', 'baseline', 'round');

while true
  stateFile = fullfile(tempdir(), sprintf('nlstack_reload_%d.mat', getpid()));
  load(stateFile);
  round = round + 1;
  if round > 20
    break;
  end
  if mod(round, 2) == 0
    setenv('NLSTACK_THREADS', '4');
  else
    unsetenv('NLSTACK_THREADS');
  end
  % Several calls per load, as a script would make.
  for repeat = 1:3
    [t1, p1] = peerseek(image, [3 3 4], 5);
    [t2, p2] = tiltseek(image, [2 3 4], orientation, 4);
    outputs = {t1, stackgather(image, bank, 4, [7 7 9], stack), t2, ...
               stackscatter(images, bank, 4, [7 7 9], [96 80], stack)};
    expected = {reference{1}, reference{3}, reference{2}, reference{4}};
    for k = 1:numel(outputs)
      assert(isequal(size(outputs{k}), size(expected{k})), 'round %d: output %d has another size', round, k);
      assert(isequal(typecast(outputs{k}(:), 'uint64'), typecast(expected{k}(:), 'uint64')), ...
             'round %d (NLSTACK_THREADS=%s): output %d differs', round, getenv('NLSTACK_THREADS'), k);
    end
    assert(isequal(typecast(p1(:), 'uint64'), typecast(reference{5}(:), 'uint64')), 'round %d: patches differ', round);
  end
  if mod(round, 2) == 0
    assert(numel(dir('/proc/self/task')) - 2 > baseline, 'round %d: the calls ran no worker', round);
  end
  save('-binary', stateFile, 'image', 'orientation', 'bank', 'images', 'stack', 'reference', 'baseline', 'round');
  clears = {'all', 'mex', 'functions', 'peerseek', 'all', 'tiltseek', 'stackgather', 'stackscatter', 'all', 'functions'};
  eval(['clear ' clears{mod(round - 1, 10) + 1}]);
  stateFile = fullfile(tempdir(), sprintf('nlstack_reload_%d.mat', getpid()));
  load(stateFile);
  clears = {'all', 'mex', 'functions', 'peerseek', 'all', 'tiltseek', 'stackgather', 'stackscatter', 'all', 'functions'};
  cleared = clears{mod(round - 1, 10) + 1};
  if ~strcmp(cleared, 'mex')
    maps = fileread('/proc/self/maps');
    if strcmp(cleared, 'all') || strcmp(cleared, 'functions')
      unloaded = {'peerseek', 'tiltseek', 'stackgather', 'stackscatter'};
    else
      unloaded = {cleared};
    end
    for k = 1:numel(unloaded)
      assert(isempty(strfind(maps, [unloaded{k} '.mex'])), 'round %d: clear %s left %s loaded', round, cleared, unloaded{k});
    end
    if numel(unloaded) == 4
      assert(numel(dir('/proc/self/task')) - 2 == baseline, 'round %d: clear %s left %d threads, %d before any call', ...
             round, cleared, numel(dir('/proc/self/task')) - 2, baseline);
    end
  end
end
delete(stateFile);

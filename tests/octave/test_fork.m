% A process forked after the modules have run their workers: the child has
% none of them, calls all four modules (on all cores and on 3 threads) and
% exits 0 when every output has the parent's bits, 1 otherwise; the parent
% checks the status, and gives up on a child still running after 120 s.
1;
function outputs = callAll(image, orientation, bank, images, stack)
  [t1, p1] = peerseek(image, [2 2 3], 5);
  [t2, p2] = tiltseek(image, [2 2 3], orientation, 4);
  outputs = {t1, p1, t2, p2, stackgather(image, bank, 3, [5 5 7], stack), ...
             stackscatter(images, bank, 3, [5 5 7], [90 70], stack)};
end

rand('state', 5);
image = round(rand(90, 70) * 5) + rand(90, 70) * 0.01;
orientation = 1.3 + 0.2 * rand(90, 70);
bank = rand(5 * 5 * 7, 3) - 0.5;
images = rand(90 * 70, 3);
[table, ~] = peerseek(image, [1 1 3], 3);
stack = table';
setenv('NLSTACK_THREADS', '4');
reference = callAll(image, orientation, bank, images, stack);
assert(numel(dir('/proc/self/task')) - 2 > 1, 'the parent ran no worker');
sameBits = @(a, b) isequal(size(a), size(b)) && isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'));

pid = fork();
if pid == 0
  status = 0;
  for threads = {'', '3'}
    if isempty(threads{1})
      unsetenv('NLSTACK_THREADS');
    else
      setenv('NLSTACK_THREADS', threads{1});
    end
    outputs = callAll(image, orientation, bank, images, stack);
    for k = 1:numel(outputs)
      if ~sameBits(outputs{k}, reference{k})
        status = 1;
      end
    end
  end
  exit(status);
end
assert(pid > 0, 'fork failed');
for tries = 1:1200
  [done, status] = waitpid(pid, WNOHANG());
  if done == pid
    break;
  end
  pause(0.1);
end
if done ~= pid
  kill(pid, 9);
  waitpid(pid);
  error('the forked child did not finish');
end
assert(WIFEXITED(status), 'the forked child ended by a signal');
assert(WEXITSTATUS(status) == 0, 'the forked child got other bits');
% The parent's workers still serve its calls.
outputs = callAll(image, orientation, bank, images, stack);
for k = 1:numel(outputs)
  assert(sameBits(outputs{k}, reference{k}), 'the parent''s output %d differs after the fork', k);
end

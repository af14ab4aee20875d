% `help` shows each module's help file, the module itself is still what a call
% runs, and the count errors quoted in the help are the ones the module raises.
calls = struct('name', {'peerseek', 'tiltseek', 'stackgather', 'stackscatter', 'stackfiltergrad', 'nlmeans', ...
                        'noise_sigma', 'bm3d'}, ...
               'tooFewInputs', {{1}, {1}, {1}, {1}, {1}, {}, {}, {1}}, ...
               'okInputs', {{magic(4), [0 0 0], 1}, {magic(4), [0 0 0], ones(4), 1}, ...
                            {magic(4), 1, 1, [1 1 1], zeros(16, 1)}, ...
                            {ones(16, 1), 1, 1, [1 1 1], [4 4], zeros(16, 1)}, ...
                            {magic(4), ones(16, 1), 1, [1 1 1], zeros(16, 1)}, {magic(4), 0.1}, {magic(4)}, ...
                            {magic(4), 0.1}});
squash = @(text) regexprep(text, '[\s%]+', ' ');
for m = calls
  where = which(m.name);
  assert(strcmp(where(end-3:end), '.mex'), sprintf('%s resolves to %s', m.name, where));
  text = squash(evalc(['help ' m.name]));
  assert(~isempty(strfind(text, ['= ' upper(m.name) '('])), [m.name ': no signature in help']);
  assert(~isempty(strfind(text, 'nlstack:notRealDouble')), [m.name ': no argument errors in help']);
  assert(~isempty(strfind(text, 'setenv(''NLSTACK_THREADS'', ''1'')')), [m.name ': no thread line in help']);

  % Wrong input count, then (with the right inputs) a wrong output count.
  messages = {};
  try
    feval(m.name, m.tooFewInputs{:});
  catch err
    messages{end + 1} = err.message;
  end
  try
    [a, b, c, d] = feval(m.name, m.okInputs{:}); %#ok<ASGLU>  (no module returns 4)
  catch err
    messages{end + 1} = err.message;
  end
  assert(numel(messages) == 2, [m.name ': a wrong count was accepted']);
  for i = 1:2
    quoted = squash(messages{i}(numel(m.name) + 3:end));   % drop "name: "
    assert(~isempty(strfind(text, quoted)), sprintf('%s: help does not quote "%s"', m.name, quoted));
  end
end

% Each help file's example runs as printed.
helpDir = fileparts(which('peerseek'));
for m = calls
  lines = strsplit(fileread(fullfile(helpDir, [m.name '.m'])), "\n");
  first = find(strncmp(lines, '%   Example', 11), 1);
  last = find(strncmp(lines, '%   See also', 12), 1);
  assert(~isempty(first) && ~isempty(last), [m.name ': no example in help']);
  example = strjoin(regexprep(lines(first + 1:last - 1), '^%', ''), "\n");
  evalc(example);
end

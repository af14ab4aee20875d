function [options, outputDir] = demo_options(defaults, args)
%DEMO_OPTIONS  The demos' name/value options over DEFAULTS, and their output
%   folder: the 'output' option, else NLSTACK_DEMO_OUTPUT, else demo/output;
%   created if missing and returned as an absolute path.
options = defaults;
for i = 1:2:numel(args)
  if ~isfield(options, args{i})
    error('nlstack:demo', 'unknown option %s (%s)', args{i}, strjoin(fieldnames(defaults)', ', '));
  end
  options.(args{i}) = args{i + 1};
end
outputDir = options.output;
if isempty(outputDir), outputDir = getenv('NLSTACK_DEMO_OUTPUT'); end
if isempty(outputDir), outputDir = fullfile(fileparts(mfilename('fullpath')), 'output'); end
if ~exist(outputDir, 'dir'), mkdir(outputDir); end
outputDir = absolute_path(outputDir);
end

function path = absolute_path(path)
here = pwd;
cd(path);
path = pwd;
cd(here);
end

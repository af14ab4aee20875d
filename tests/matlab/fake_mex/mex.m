function varargout = mex(varargin)
%MEX  MATLAB's mex as matlab/build_nlstack.m calls it, for running that script
%   under Octave (scripts/check-build-nlstack.sh): -c compiles one source with
%   the flags MATLAB's Linux options add (-fexceptions -fPIC -pthread -O2), a
%   link makes NAME.mexa64 under a version script with mex's own version node
%   against the stand-in libmx and libmex ($NLSTACK_STANDIN_LIB), with
%   -lstdc++ as needed, as mex links. MEX() alone answers
%   mex.getCompilerConfigurations with the system's g++.
if nargin == 0
  details = struct('CompilerExecutable', 'g++');
  varargout{1} = struct('getCompilerConfigurations', @(varargin) struct('Details', details));
  return;
end
flags = ''; defines = ''; includes = ''; outdir = '.'; output = ''; ldflags = ''; files = {}; compileOnly = false;
i = 1;
while i <= nargin
  a = varargin{i};
  if strcmp(a, '-c'), compileOnly = true;
  elseif any(strcmp(a, {'-R2017b', '-largeArrayDims'}))
  elseif strncmp(a, '-I', 2), includes = [includes ' ' a];
  elseif strncmp(a, '-D', 2), defines = [defines ' ' a];
  elseif strncmp(a, 'CXXFLAGS=', 9), flags = strrep(a(10:end), '$CXXFLAGS', '');
  elseif strncmp(a, 'LDFLAGS=', 8), ldflags = strrep(a(9:end), '$LDFLAGS', '');
  elseif strcmp(a, '-outdir'), i = i + 1; outdir = varargin{i};
  elseif strcmp(a, '-output'), i = i + 1; output = varargin{i};
  else files{end + 1} = a; %#ok<AGROW>
  end
  i = i + 1;
end
here = fileparts(mfilename('fullpath'));
if compileOnly
  [~, base] = fileparts(files{1});
  command = sprintf('g++ -c -fexceptions -fPIC -fno-omit-frame-pointer -pthread -O2 -DNDEBUG %s %s %s "%s" -o "%s"', ...
                    includes, defines, flags, files{1}, fullfile(outdir, [base '.o']));
else
  lib = getenv('NLSTACK_STANDIN_LIB');
  command = sprintf(['g++ -pthread -shared -Wl,--version-script="%s" %s -o "%s" "%s" ' ...
                     '-Wl,--as-needed "%s/libmx.so" "%s/libmex.so" -lm -lstdc++'], ...
                    fullfile(here, '..', 'mex_exports.map'), ldflags, fullfile(outdir, [output '.mexa64']), ...
                    files{1}, lib, lib);
end
[status, text] = system(command);
if status ~= 0
  error('mex:failed', '%s\n%s', command, text);
end
end

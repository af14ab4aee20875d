function build_nlstack(outputDir)
%BUILD_NLSTACK  Build the nlstack modules with MATLAB's own mex command.
%   BUILD_NLSTACK() compiles every module that the file MODULES lists
%   (LISTED_MODULES) into build/matlab-mex/ of the source tree and copies
%   their help files and NLSTACK_VERSION beside them; BUILD_NLSTACK(OUTPUTDIR)
%   builds into OUTPUTDIR. Then addpath(OUTPUTDIR).
%
%   For x86-64 Linux with GCC 7 or later, for users without
%   CMake; the CMake build (cmake -S . -B build/release) does the same when it
%   finds MATLAB. The flags match CMake's: C++17, -ffp-contract=off (results
%   are defined to the last bit, so no fused multiply-add), no fast-math,
%   cosf/sinf kept separate, hidden symbols, std::thread (never OpenMP), and
%   the vector kernels (*_avx2.cpp, *_avx512.cpp) compiled alone with their
%   instruction sets, every name resolved at link time (--no-undefined).
%
%   The API is -R2017b (64-bit sizes, separate complex data), named on every
%   mex call (releases before R2018a know it as -largeArrayDims): the names
%   host/matlab_bridge.cpp maps are those of this API. MATLAB loads its own,
%   older libstdc++.so.6 before any MEX file, and mex links with -lstdc++
%   itself, so -static-libstdc++ would change nothing: each module is first
%   linked with the compiler's libstdc++.a into one object (g++ -r) whose only
%   global symbol is mexFunction (UNIQUE_SYMBOLS_TO_GLOBAL, then objcopy), so
%   it asks nothing of MATLAB's copy. The unwinder stays the shared libgcc_s,
%   MATLAB's own. The calls that newer glibc versions anew are renamed in that
%   link (host/matlab_glibc_floor.cpp), so the modules load on glibc 2.28 and
%   later. GCC 7 or later (C++17), whatever compiler MATLAB documents.
if ~strcmp(computer('arch'), 'glnxa64')
  error('build_nlstack:linuxOnly', 'build_nlstack builds for MATLAB on x86-64 Linux only (GNU ld, glibc), not %s', computer('arch'));
end
root = fileparts(fileparts(mfilename('fullpath')));
if nargin < 1
  outputDir = fullfile(root, 'build', 'matlab-mex');
end
objectRoot = fullfile(outputDir, 'obj');
if ~exist(objectRoot, 'dir'), mkdir(objectRoot); end

if verLessThan('matlab', '9.4')
  api = '-largeArrayDims';
else
  api = '-R2017b';
end
compiler = mex.getCompilerConfigurations('C++', 'Selected');
compiler = compiler(1).Details.CompilerExecutable;
% C++17 (if constexpr, inline variables, std::optional) needs GCC 7.
gccMajor = str2double(regexp(shell(sprintf('"%s" -dumpversion', compiler)), '^\d+', 'match', 'once'));
if ~(gccMajor >= 7)
  error('build_nlstack:compilerTooOld', '%s is GCC %d; the modules need GCC 7 or later (C++17)', compiler, gccMajor);
end
libstdcxx = shell(sprintf('"%s" -print-file-name=libstdc++.a', compiler));
if ~exist(libstdcxx, 'file')
  error('build_nlstack:noStaticLibstdcxx', '%s has no libstdc++.a (Debian, Ubuntu: the libstdc++-<version>-dev package)', compiler);
end

floorOptions = fullfile(root, 'host', 'matlab_glibc_floor.options');
common = '-ffp-contract=off -fno-fast-math -fno-builtin-cosf -fno-builtin-sinf -fvisibility=hidden -fvisibility-inlines-hidden -pthread -std=c++17';
isaFlags = struct('avx2', '-mavx2', 'avx512', '-mavx512f -mavx512dq -mavx512bw -mavx512vl -mno-fma');

% Every .cpp of these folders, so new kernels need no edit here. The export
% file is compiled once per module; octave_bridge.cpp is for Octave only
% (matlab_bridge.cpp maps our names onto libmx's).
shared = compile([sources(root, 'host', {'module_export.cpp', 'octave_bridge.cpp'}), ...
                  sources(root, 'runtime', {})], root, objectRoot, common, isaFlags, api);
% Each module folder once, however many modules it makes, into an archive:
% a module takes the members it calls, whichever folder they are in, as
% CMake's libraries give them.
modules = listed_modules(root);
folders = unique(modules(:, 2), 'stable');
archives = cell(1, numel(folders));
for i = 1:numel(folders)
  archives{i} = fullfile(objectRoot, ['lib' folders{i} '.a']);
  if exist(archives{i}, 'file'), delete(archives{i}); end
  members = compile(sources(root, folders{i}, {}), root, objectRoot, common, isaFlags, api);
  shell(sprintf('ar rcs "%s"%s', archives{i}, sprintf(' "%s"', members{:})));
end

for i = 1:size(modules, 1)
  name = modules{i, 1};
  exportDir = fullfile(objectRoot, ['export_' name]);
  if ~exist(exportDir, 'dir'), mkdir(exportDir); end
  mex(api, '-c', ['-I' root], ['-DNLSTACK_MODULE_ENTRY=' name 'Entry'], ...
      ['CXXFLAGS=$CXXFLAGS ' common], '-outdir', exportDir, ...
      fullfile(root, 'host', 'module_export.cpp'));
  exportObject = fullfile(exportDir, ['module_export' objext()]);
  % The module's code and the C++ runtime it uses, one object, mexFunction
  % its one global symbol (objcopy leaves GNU-unique symbols alone, so they
  % are made plain globals first).
  linked = fullfile(exportDir, [name '_linked' objext()]);
  inputs = sprintf(' "%s"', exportObject, shared{:});
  shell(sprintf('"%s" -r -nostdlib -Wl,@"%s" -o "%s"%s -Wl,--start-group%s -Wl,--end-group "%s"', compiler, ...
                floorOptions, linked, inputs, sprintf(' "%s"', archives{:}), libstdcxx));
  unique_symbols_to_global(linked);
  shell(sprintf('objcopy --keep-global-symbol=mexFunction "%s"', linked));
  mex(api, '-output', name, '-outdir', outputDir, ...
      'LDFLAGS=$LDFLAGS -Wl,--no-undefined -Wl,--push-state,--no-as-needed -l:libpthread.so.0 -Wl,--pop-state', linked);
  copyfile(fullfile(root, 'help', [name '.m']), fullfile(outputDir, [name '.m']));
end
% The helper functions ship beside the modules.
helpers = dir(fullfile(root, 'functions', '*.m'));
for i = 1:numel(helpers)
  copyfile(fullfile(root, 'functions', helpers(i).name), fullfile(outputDir, helpers(i).name));
end
% nlstack_version.m from the one VERSION file, as the other builds make it.
version = strtrim(fileread(fullfile(root, 'VERSION')));
template = fileread(fullfile(root, 'packaging', 'nlstack_version.m.in'));
fid = fopen(fullfile(outputDir, 'nlstack_version.m'), 'w');
fwrite(fid, strrep(template, '@NLSTACK_VERSION@', version));
fclose(fid);
fprintf('nlstack %s modules built in %s\n', version, outputDir);
end

function files = sources(root, folder, excluded)
listing = dir(fullfile(root, folder, '*.cpp'));
files = {};
for i = 1:numel(listing)
  if ~any(strcmp(listing(i).name, excluded))
    files{end + 1} = fullfile(folder, listing(i).name); %#ok<AGROW>
  end
end
end

function output = shell(command)
% A build step outside mex; its output without the final newline.
[status, output] = system(command);
if status ~= 0
  error('build_nlstack:stepFailed', '%s\n%s', command, output);
end
output = strtrim(output);
end

function objects = compile(files, root, objectRoot, common, isaFlags, api)
% Each source into obj/<folder>/, with its instruction set if it is a kernel.
% The vector kernels are x86-64 code; other processors build the portable
% path alone (the dispatch names the x86 kernels on x86-64 only).
x86 = any(strcmp(computer('arch'), {'glnxa64', 'maci64', 'win64'}));
objects = {};
for i = 1:numel(files)
  [folder, base] = fileparts(files{i});
  if ~x86 && (endsWith(base, '_avx512') || endsWith(base, '_avx2'))
    continue;
  end
  flags = common;
  if endsWith(base, '_avx512')
    flags = [flags ' ' isaFlags.avx512];
  elseif endsWith(base, '_avx2')
    flags = [flags ' ' isaFlags.avx2];
  end
  outdir = fullfile(objectRoot, folder);
  if ~exist(outdir, 'dir'), mkdir(outdir); end
  mex(api, '-c', ['-I' root], ['CXXFLAGS=$CXXFLAGS ' flags], '-outdir', outdir, fullfile(root, files{i}));
  objects{end + 1} = fullfile(outdir, [base objext()]); %#ok<AGROW>
end
end

function ext = objext()
if ispc, ext = '.obj'; else, ext = '.o'; end
end

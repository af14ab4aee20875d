function check_octave_package(archive, prefix, buildModules, version)
% Installs ARCHIVE with pkg into the fresh PREFIX, then checks that pkg lists
% it as VERSION and its nlstack_version says so, that every installed module
% is the one called, shows its help, and gives bit for bit what the build
% tree's module in BUILDMODULES gives.
pkg('prefix', fullfile(prefix, 'share'), fullfile(prefix, 'arch'));
pkg('local_list', fullfile(prefix, 'octave_packages'));
pkg('global_list', fullfile(prefix, 'global_packages'));
pkg('install', '-local', '-verbose', archive);
pkg('load', 'nlstack');

installed = pkg('list');
names = cellfun(@(p) p.name, installed, 'UniformOutput', false);
assert(nnz(strcmp(names, 'nlstack')) == 1, 'pkg list has no single nlstack');
listed = installed{strcmp(names, 'nlstack')}.version;
assert(strcmp(listed, version), 'pkg list shows nlstack %s, not %s', listed, version);
where = which('nlstack_version');
assert(strncmp(where, prefix, numel(prefix)), 'package nlstack_version not called: %s', where);
assert(strcmp(nlstack_version(), version), 'package nlstack_version says %s, not %s', nlstack_version(), version);

% Every module MODULES lists (read as matlab/build_nlstack.m reads it).
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
addpath(fullfile(root, 'matlab'));
modules = listed_modules(root);
modules = modules(:, 1)';
for i = 1:numel(modules)
  where = which(modules{i});
  assert(strncmp(where, prefix, numel(prefix)) && strcmp(where(end-3:end), '.mex'), ...
         'package module %s not called: %s', modules{i}, where);
  text = evalc(['help ' modules{i}]);
  assert(~isempty(strfind(text, ['= ' upper(modules{i}) '('])), 'help of %s lacks its signature', modules{i});
end
% The helper functions come with the package, each with its help.
for helper = {'stack_from_table', 'nonlocal_mean', 'weighted_nonlocal_mean', 'training_loss'}
  where = which(helper{1});
  assert(strncmp(where, prefix, numel(prefix)), 'package helper %s not called: %s', helper{1}, where);
  text = evalc(['help ' helper{1}]);
  assert(~isempty(strfind(text, upper(helper{1}))) && ~isempty(strfind(text, 'Example')), ...
         'help of %s lacks its name or example', helper{1});
end
packaged = call_modules();
assert(strncmp(char(packaged.message), 'peerseek: The number of input arguments should be 3', 51), char(packaged.message));

pkg('unload', 'nlstack');
addpath(buildModules);
clear(modules{:});
for i = 1:numel(modules)
  assert(strcmp(which(modules{i}), fullfile(buildModules, [modules{i} '.mex'])), ...
         'build module %s not found', modules{i});
end
built = call_modules();

names = fieldnames(built);
for i = 1:numel(names)
  a = packaged.(names{i});
  b = built.(names{i});
  assert(isequal(size(a), size(b)) && isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64')), ...
         'package and build differ in %s', names{i});
end
printf('pkg install of %s: version %s, %d modules match the build bit for bit\n', archive, version, numel(modules));
end

function out = call_modules()
rand('state', 11);
image = rand(23, 31);
image(5, 7) = NaN;
[M, N] = size(image);
orientation = pi * rand(M, N);
[out.peerseekTable, out.peerseekPatches] = peerseek(image, [1 2 3], 3);
[out.tiltseekTable, out.tiltseekPatches] = tiltseek(image, [2 1 3], orientation, 3);
stack = out.peerseekTable';
bank = rand(3 * 3 * 7, 2) - 0.5;
out.gathered = stackgather(image, bank, 2, [3 3 7], stack);
out.scattered = stackscatter(rand(M * N, 2), bank, 2, [3 3 7], [M N], stack);
out.filterGradient = stackfiltergrad(image, rand(M * N, 2), 2, [3 3 7], stack);
out.denoised = nlmeans(cat(3, image, rand(M, N)), 0.2, 'SearchRadius', 4);
try
  peerseek(image);
  error('check:noError', 'peerseek accepted one input');
catch err
  out.message = double(err.message);
end
end

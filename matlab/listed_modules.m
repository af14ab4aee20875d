function modules = listed_modules(root)
%LISTED_MODULES  The modules of the source tree at ROOT, as MODULES lists them.
%   MODULES = LISTED_MODULES(ROOT) is an n x 2 cell array: each row a
%   module's name and the folder of its code, in the file's order. Every
%   build reads the same file; BUILD_NLSTACK builds these.
text = fileread(fullfile(root, 'MODULES'));
rows = regexp(text, '^[ \t]*([a-z]\w*)[ \t]+([a-z]\w*)[ \t]+\S', 'tokens', 'lineanchors');
if isempty(rows)
  error('build_nlstack:noModules', '%s lists no module', fullfile(root, 'MODULES'));
end
modules = vertcat(rows{:});
end

function path = absolute_path(path)
%ABSOLUTE_PATH  The absolute form of an existing folder PATH.
here = pwd;
cd(path);
path = pwd;
cd(here);
end

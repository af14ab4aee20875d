function older = verLessThan(varargin)
%VERLESSTHAN  The stand-in is R2018a or later.
older = false;
end

function arch = computer(varargin)
%COMPUTER  MATLAB's name of the platform the stand-in stands for.
arch = 'glnxa64';
end

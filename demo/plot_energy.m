function plot_energy(file, energy)
%PLOT_ENERGY  PNG plot of the energy after each gradient step.
if exist('OCTAVE_VERSION', 'builtin')
  % octave-cli draws through gnuplot, which Octave calls discouraged; it is
  % the only toolkit without a display.
  warning('off', 'Octave:gnuplot-graphics');
end
figureHandle = figure('visible', 'off');
plot(0:numel(energy) - 1, energy, '-o');
grid on;
xlabel('iteration');
ylabel('energy E(u)');
title('nonlocal variational step: energy per iteration');
print(figureHandle, file, '-dpng', '-r90');
close(figureHandle);
end

function value = psnr_of(image, clean)
%PSNR_OF  PSNR in dB of IMAGE against CLEAN, peak 1 (the clean image lies in [0, 1]).
value = 10 * log10(1 / mean((image(:) - clean(:)) .^ 2));
end

%NOISE_SIGMA  The noise level of an image, one value per channel.
%   SIGMA = NOISE_SIGMA(IMAGE)
%
%   Estimates the standard deviation of white Gaussian noise in IMAGE as
%   Donoho and Johnstone do: the median absolute value of the finest
%   diagonal wavelet detail (Daubechies' four-tap wavelet, no border
%   extension) divided by 0.6745, the median of |z| for a standard normal
%   z. Image structure barely reaches that band; on photographs the
%   estimate is a few percent high at low noise (fine texture reads as
%   noise). NLMEANS(IMAGE) uses it when no SIGMA is given.
%
%   Inputs
%     IMAGE   M x N or M x N x C (C <= 16) real double, single, uint8,
%             uint16 or int16 array.
%
%   Output
%     SIGMA   1 x C double, in the image's units; 0 for a channel with no finite
%             detail coefficient (an image under 4 x 4). Coefficients that
%             are NaN or Inf are left out.
%
%   Errors (Octave prefixes "noise_sigma: ")
%     Not 1 input:          "The input arguments should be 1: image"
%     More than 1 output:   "The output arguments should be 1: the noise
%                           sigma of each channel"
%     Other bad arguments raise an error naming the argument, with the
%     identifiers nlstack:badImageClass (IMAGE's class), nlstack:notRealDouble,
%     nlstack:notTwoDimensional,
%     nlstack:channelCount.
%
%   Threads
%     A call uses all available cores by default (fewer on small inputs);
%     setenv('NLSTACK_THREADS', '1') gives one thread. The result is the same
%     bits on any number of threads.
%
%   Example: the noise of a noisy ramp
%     noisy = repmat(linspace(0, 1, 64), 64, 1) + 0.1 * randn(64);
%     sigma = noise_sigma(noisy);
%     denoised = nlmeans(noisy, sigma);
%
%   See also NLMEANS.

%NLMEANS  Nonlocal-means denoising of a grey or colour image.
%   DENOISED = NLMEANS(IMAGE, SIGMA)
%   DENOISED = NLMEANS(IMAGE)
%   [DENOISED, SETTINGS] = NLMEANS(IMAGE, SIGMA, 'Name', value, ...)
%
%   Replaces each pixel by a weighted mean of the pixels in a window around
%   it, each weighted by how much its patch resembles the pixel's own:
%     w = exp(-max(d / P - 2*SIGMA^2, 0) / h^2)
%   where d is the sum of squared differences over the two patches (all
%   channels) and P the number of values a patch holds. The pixel itself
%   weighs as much as its most similar candidate (1 when none weighs
%   anything).
%
%   Inputs
%     IMAGE   M x N (grey) or M x N x C (C <= 16 channels, e.g. RGB) real
%             double array. Colour patches span all channels.
%     SIGMA   the noise's standard deviation, finite and positive, in the
%             image's units: a scalar, or a 1 x C vector of one per
%             channel (the channels are scaled to their mean sigma,
%             denoised together and scaled back). Left out (or followed
%             directly by options), NOISE_SIGMA(IMAGE) estimates it.
%
%   Options (names in any case; a later pair overrides an earlier one)
%     'PatchRadius'   patches of (2r+1) x (2r+1) pixels, r a whole number.
%     'SearchRadius'  candidates within this many rows and columns, a whole
%                     number. The nearest selection takes at most 127.
%     'h'             the weights' filter parameter.
%   The settings left out are chosen per call: Stein's unbiased risk
%   estimate of the squared error, over a fixed sample of the image's
%   tiles, picks the radii among 1, 2, 3 and 7, 10 (at h = 0.7 * SIGMA),
%   then h among 0.55, 0.7, 0.85 and 1.0 * SIGMA; a candidate replaces the
%   first (2, or 1 for C >= 3; 7; 0.7 * SIGMA) only when the sample shows
%   it better by two standard errors. The choice is the same bits on every
%   thread count and vector level; it costs up to about three times one
%   call with the settings given (docs/nlmeans.md). The nearest selection
%   does not adapt: it takes 2 (1 for C >= 3), 7 and 0.7 * SIGMA.
%     'Selection'     'window' (default): every candidate of the window;
%                     'nearest': only the K candidates of smallest patch
%                     distance (ties go to the earlier candidate in the
%                     order of the sums, see docs/nlmeans.md).
%     'K'             candidates the nearest selection keeps besides the
%                     pixel itself; default 31. Giving 'K' without
%                     'Selection' selects 'nearest'. On photographs with
%                     SIGMA = 0.1 on [0, 1] the whole window gives a higher
%                     PSNR (camera: 29.17 dB against 27.62 dB with K = 31),
%                     and is faster.
%
%   Outputs
%     DENOISED  the size of IMAGE.
%     SETTINGS  1 x (3 + C): the patch radius, search radius and h used,
%               then the sigma of each channel (given or estimated).
%
%   Borders and special values
%     Patches reaching past the border repeat the nearest edge pixel;
%     candidates lie inside the image. A candidate whose patch distance is
%     NaN or Inf weighs nothing (a NaN distance takes no place among the
%     nearest either), so no pixel takes a value from a pixel whose
%     patch holds a NaN: a pixel whose own patch holds one keeps its value
%     (a NaN pixel stays NaN).
%
%   Errors (Octave prefixes "nlmeans: ")
%     No input:             "The input arguments should be at least 1: image,
%                           noise sigma (estimated when left out), then
%                           name-value options"
%     More than 2 outputs:  "The output arguments should be at most 2: the
%                           denoised image and the settings used"
%     Other bad arguments raise an error naming the argument, with the
%     identifiers nlstack:notRealDouble, nlstack:notTwoDimensional (more
%     than three dimensions), nlstack:channelCount, nlstack:tooFewElements,
%     nlstack:notPositive (SIGMA or h), nlstack:sigmaShape (SIGMA neither
%     one value nor one per channel), nlstack:unknownOption (a name that is
%     no option), nlstack:badOptionValue (a missing or unknown value),
%     nlstack:notInteger (a radius or K with a fraction), nlstack:notInt32,
%     nlstack:negativeSize, nlstack:sizeOverflow.
%
%   Threads
%     A call uses all available cores by default (fewer on small inputs);
%     setenv('NLSTACK_THREADS', '1') gives one thread. Every pixel's sums run
%     in one fixed order, so the results are the same bits on any number of
%     threads and every vector instruction set.
%
%   Example: denoise a noisy ramp
%     clean = repmat(linspace(0, 1, 64), 64, 1);
%     noisy = clean + 0.1 * randn(64);
%     denoised = nlmeans(noisy, 0.1);
%     [estimated, settings] = nlmeans(noisy);
%     colour = nlmeans(cat(3, noisy, noisy', noisy), 0.1, 'SearchRadius', 5);
%
%   See also NOISE_SIGMA, PEERSEEK, STACKGATHER.


%NLMEANS  Nonlocal-means denoising of a grey or colour image or volume.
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
%             double, single, uint8, uint16 or int16 array, computed in
%             double; DENOISED comes back in IMAGE's class, rounded to
%             nearest (integers: ties away from zero, saturated). Colour
%             patches span all channels. With
%             'Volume', true: M x N x S (grey) or M x N x S x C.
%     SIGMA   the noise's standard deviation, finite and positive, in the
%             image's units (25 for a uint8 image means 25 grey levels;
%             below 1 for an integer image warns nlstack:sigmaBelowOneUnit): a scalar, or a 1 x C vector of one per
%             channel (the channels are scaled to their mean sigma,
%             denoised together and scaled back). Left out (or followed
%             directly by options), NOISE_SIGMA(IMAGE) estimates it.
%             Or a map of one per pixel (M x N) or voxel (M x N x S): each
%             voxel weighs its candidates with its own sigma (and h = 0.7
%             of it unless 'h' is given).
%
%   Options (names in any case; a later pair overrides an earlier one)
%     'PatchRadius'   patches of (2r+1) x (2r+1) pixels, r a whole number;
%                     or one radius per axis ([rows columns], or [rows
%                     columns slices] for a volume) for anisotropic voxels.
%     'SearchRadius'  candidates within this many rows and columns, a whole
%                     number, or one per axis as 'PatchRadius'. The nearest
%                     selection takes at most 127.
%     'h'             the weights' filter parameter.
%     'Volume'        true: a 3-D IMAGE is a grey volume, not M x N pixels
%                     of S channels, and a 4-D one a colour volume; patches
%                     and windows are boxes. Video is a volume whose slices
%                     are its frames, e.g. 'PatchRadius', [2 2 0],
%                     'SearchRadius', [7 7 2].
%     'Noise'         'gaussian' (default) or 'rician' (magnitude MRI): the
%                     output is sqrt(max(m - 2*SIGMA^2, 0)), m the weighted
%                     mean of the squared candidates.
%     'Mask'          a logical array the size of the pixels or voxels:
%                     those outside keep their values and are never
%                     candidates.
%   Volumes, per-axis radii, masks, sigma maps and Rician noise take fixed
%   settings: patch radius 1 and search radius 4 on every axis of a volume
%   (3 x 3 x 3 patches, a 9 x 9 x 9 window; an image keeps 2 or 1, and 7),
%   h = 0.7 * SIGMA, and SIGMA must be given; they return one output.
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
%                     'Selection' selects 'nearest' (images with one
%                     radius, no mask, map or Rician noise). On photographs with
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
%     identifiers nlstack:badImageClass (IMAGE's class), nlstack:notRealDouble,
%     nlstack:notTwoDimensional (more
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
%     % a volume of Rician noise, denoised inside a mask:
%     volume = abs(repmat(clean, 1, 1, 16) + 0.05 * complex(randn(64, 64, 16), randn(64, 64, 16)));
%     brain = nlmeans(volume, 0.05, 'Volume', true, 'Noise', 'rician', 'Mask', volume > 0.1);
%
%   See also NOISE_SIGMA, PEERSEEK, STACKGATHER.


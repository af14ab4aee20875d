%BM3D  Block matching and collaborative 3-D filtering of a grey or colour image.
%   DENOISED = BM3D(IMAGE, SIGMA)
%   DENOISED = BM3D(IMAGE, SIGMA, 'Name', value, ...)
%
%   Two stages, as Dabov, Foi, Katkovnik and Egiazarian published them
%   (2007). Reference blocks every few pixels (and always the last row and
%   column) gather the most similar blocks of a window around them into a
%   group. The hard-threshold stage matches on the noisy image, transforms
%   each group (a 2-D DCT of every block, then Walsh-Hadamard along the
%   group), zeroes the coefficients at most LAMBDA*SIGMA in size, transforms
%   back and adds the blocks into the image with weight 1/(kept
%   coefficients) times a Kaiser window. The Wiener stage matches again on
%   that basic estimate and shrinks the noisy group's coefficients by the
%   empirical Wiener gain b^2 / (b^2 + SIGMA^2), weight 1/(sum of gains^2).
%
%   Inputs
%     IMAGE   M x N (grey) or M x N x C (C <= 16 channels) real double,
%             single, uint8, uint16 or int16 array, computed in double;
%             DENOISED comes back in its class, rounded to nearest
%             (integers: ties away from zero, saturated). SIGMA is in its
%             units (25 for a uint8 image means 25 grey levels; below 1 for
%             an integer image warns nlstack:sigmaBelowOneUnit). For C = 3 (RGB) the channels go to opponent colours
%             Y = (R+G+B)/3, U = (R-B)/2, V = (R-2G+B)/4; blocks are matched
%             on Y and every channel is filtered with the same groups (each
%             with its own noise sigma). Other C: matched on the channels'
%             mean, every channel filtered with the same groups.
%     SIGMA   the noise's standard deviation, finite and positive, in the
%             image's units.
%
%   Options (names in any case; a later pair overrides an earlier one; one
%   value sets both stages, [hard wiener] each)
%     'BlockSize'       blocks of B x B pixels; default 8 (12 and 11 above
%                       SIGMA = 40/255).
%     'Step'            reference blocks every this many pixels; default 3
%                       (4 and 6 above 40/255).
%     'GroupSize'       the most blocks a group holds, a power of two;
%                       default [16 32].
%     'SearchRadius'    candidates within this many rows and columns;
%                       default 19 (a 39 x 39 window).
%     'Lambda'          the hard threshold over SIGMA; default 2.5 for one or
%                       two channels, 2.7 for more (2.8 above 40/255).
%     'Stage'           'both' (default) or 'hard' (the basic estimate).
%     'ColourTransform' 'opponent' (default for C = 3) or 'none' (match on
%                       the channels' mean, filter R, G and B).
%     'Frame'           [firstRow firstColumn rows columns]: IMAGE is that
%                       part of a larger image, whose reference grid and
%                       order of sums it takes (nlstack.dask tiles).
%     'DataRange'       the span R of the image's values: 1 for double and
%                       single (default), 255 for uint8, 65535 for uint16
%                       and int16.
%   The defaults and the matching thresholds (mean squared differences of
%   3000/255^2 and 400/255^2, 5000/255^2 and 3500/255^2 above 40/255)
%   are stated for an image in [0, 1] and scaled by R (the switch by R,
%   the thresholds by R^2). On camera at SIGMA = 0.1 they give 29.83 dB
%   (docs/bm3d.md).
%
%   Output
%     DENOISED  the size of IMAGE.
%
%   Borders and special values
%     Blocks lie inside the image; an image smaller than a block is
%     extended by mirroring and cut back. A block holding a NaN or an
%     infinity joins no group and makes none: a pixel that no usable group
%     covers keeps its value (a NaN pixel stays NaN).
%
%   Errors (Octave prefixes "bm3d: ")
%     Fewer than 2 inputs:  "The input arguments should be at least 2: image,
%                           noise sigma, then name-value options"
%     More than 1 output:   "The output arguments should be 1: the denoised
%                           image"
%     Other bad arguments raise an error naming the argument, with the
%     identifiers nlstack:badImageClass (IMAGE's class), nlstack:notRealDouble,
%     nlstack:notTwoDimensional,
%     nlstack:channelCount, nlstack:tooFewElements, nlstack:notPositive,
%     nlstack:unknownOption, nlstack:badOptionValue, nlstack:notInt32,
%     nlstack:sizeOverflow.
%
%   Threads
%     A call uses all available cores by default; setenv('NLSTACK_THREADS',
%     '1') gives one thread. Every sum runs in one fixed order, so the
%     results are the same bits on any number of threads, every vector
%     instruction set and every tile.
%
%   Example: denoise a noisy ramp
%     clean = repmat(linspace(0, 1, 64), 64, 1);
%     noisy = clean + 0.1 * randn(64);
%     denoised = bm3d(noisy, 0.1);
%     basic = bm3d(noisy, 0.1, 'Stage', 'hard');
%
%   See also NLMEANS.

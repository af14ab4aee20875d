%PEERSEEK  Nonlocal patch matching with axis-aligned patches.
%   [TABLE, PATCHES] = PEERSEEK(IMAGE, [PR PC PK], WS)
%   [TABLE, PATCHES, DISTANCES] = PEERSEEK(IMAGE, [PR PC PK], WS)
%   TABLE = PEERSEEK(IMAGE, [PR PC PK], WS)
%   [...] = PEERSEEK(..., 'Selection', 'nearest', 'Patches', false)
%
%   For every pixel, files up to K = 2*PK+1 pixels of the search window whose
%   (2*PR+1) x (2*PC+1) patches are close to its own (squared Euclidean
%   distance, summed in single precision).
%
%   Inputs
%     IMAGE     M x N real double matrix, or M x N x C (C = 1 .. 16, e.g.
%               RGB): then a patch holds channel 1's block, then channel
%               2's, and so on (P = C*(2*PR+1)*(2*PC+1)), and the distance
%               sums them in that order.
%     [PR PC PK] patch row radius, column radius and slot half-count; each is
%               truncated toward zero. P = (2*PR+1)*(2*PC+1), K = 2*PK+1.
%     WS        search radius (truncated): the window is (2*WS+1) x (2*WS+1)
%               positions around the pixel, clamped at the image border, so a
%               border pixel can be scanned several times.
%
%   Outputs
%     TABLE     K x M*N. Column pix+1 belongs to pixel pix = r + c*M (0-based
%               row r and column c) and holds 0-based linear indices of the
%               matched pixels. Slots are filled by first fit in scan order
%               (rows of the window outer, columns inner): a candidate takes
%               the first slot whose distance is strictly larger, so the
%               filled slots form a leading run of non-decreasing distance.
%               With WS >= 0, slot 1 is a pixel at distance 0 (normally the
%               pixel itself).
%               Unfilled slots hold 0, the same value as pixel (0,0).
%     PATCHES   P x M*N. Column pix+1 is the patch of pixel pix, zero-padded
%               outside the image; the sample at row offset a and column
%               offset b is element (a+PR)*(2*PC+1) + (b+PC) + 1: row offset
%               outer, column offset inner (not column-major).
%     DISTANCES K x M*N, optional. Entry s of column pix+1 is the distance
%               of the pixel in slot s (single-precision value, widened),
%               and 1e10 for a slot never filled, so unfilled slots can be
%               told from pixel (0,0). Asking for it leaves TABLE and
%               PATCHES unchanged.
%
%   Options (trailing name-value pairs, names in any case)
%     'Selection'  'firstfit' (the default, as above) or 'nearest': the K
%                  candidates of the window with the smallest distances, in
%                  ascending order, ties in scan order, the pixel itself
%                  first among distance 0; clamped repeats count as
%                  candidates. Unfilled slots as above.
%     'Patches'    true (default) or false: with false the second output is
%                  an empty 0 x 0 and the patch matrix is never returned, so
%                  [TABLE, ~, DISTANCES] costs no P x M*N matrix. A call with
%                  one output never returns it either.
%   Without the patch matrix, first fit searches from the image alone
%   (scratch of at most 8*P*M*N bytes over all threads, in practice 24 MiB a
%   thread) and builds the matrix only where that search does not apply
%   (windows far wider than the image, images shorter than a tile); nearest
%   selection always builds it, as scratch.
%
%   A patch holding NaN or Inf gets a column of zeros and is never filed.
%
%   Errors (Octave puts "peerseek: " before the message, in err.message
%   too; MATLAB shows "Error using peerseek" above it, err.message bare)
%     Not 3 inputs (or a fourth that is not an option name): "The number of
%                    input arguments should be 3: image, filter size,
%                    nonlocal search window half size"
%     Not 1, 2 or 3 outputs: "The output arguments should be 1, 2 or 3: nonlocal
%                    neighbour table, patch matrix, neighbour distances"
%     Other bad arguments raise an error naming the argument, with the
%     identifier nlstack:notRealDouble (not a real double array),
%     nlstack:tooFewElements, nlstack:notInt32 (NaN, Inf or beyond 32
%     bits), nlstack:negativeSize, nlstack:sizeOverflow or
%     nlstack:notTwoDimensional (an image of 4 or more dimensions),
%     nlstack:channelCount (more than 16 channels),
%     nlstack:unknownOption (a name other than 'Selection' or 'Patches')
%     or nlstack:badOptionValue (a bad or missing value).
%
%   Threads
%     A call uses all available cores by default (fewer on small inputs);
%     setenv('NLSTACK_THREADS', '1') gives one thread. The results are the
%     same bits on any number of threads.
%
%   Example
%     img = rand(64);
%     [table, patches] = peerseek(img, [2 2 4], 7);   % 5 x 5 patches, K = 9
%     stack = table';                                 % MN x K, for stackgather
%
%   See also TILTSEEK, STACKGATHER, STACKSCATTER.

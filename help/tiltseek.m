%TILTSEEK  Nonlocal patch matching with patches turned by a per-pixel angle.
%   [TABLE, PATCHES] = TILTSEEK(IMAGE, [PR PC PK], ORIENTATION, WS)
%   [TABLE, PATCHES, DISTANCES] = TILTSEEK(IMAGE, [PR PC PK], ORIENTATION, WS)
%   TABLE = TILTSEEK(IMAGE, [PR PC PK], ORIENTATION, WS)
%   [...] = TILTSEEK(..., 'Selection', 'nearest', 'Patches', false)
%
%   Like PEERSEEK, but each pixel's patch is sampled by bilinear interpolation
%   (in single precision) on a (2*PR+1) x (2*PC+1) grid of unit spacing turned
%   by the pixel's orientation.
%
%   Inputs
%     IMAGE       M x N real double matrix, or
%                 M x N x C (C = 1 .. 16): every channel sampled on the same
%                 turned grid, the patch holding channel 1's samples, then
%                 channel 2's, and so on; ORIENTATION stays M x N.
%     [PR PC PK]  patch row radius, column radius and slot half-count
%                 (truncated). P = (2*PR+1)*(2*PC+1), K = 2*PK+1.
%     ORIENTATION M*N angles in radians, read in IMAGE's linear order (only
%                 its element count matters). The grid is turned by
%                 t = ORIENTATION - 1.5707963: the value 1.5707963 (not pi/2)
%                 gives the axis-aligned grid. The patch's column axis then
%                 points along (row, column) = (cos(ORIENTATION),
%                 sin(ORIENTATION)): 0 points it along increasing rows, larger
%                 values turn it counterclockwise (row 1 at the top).
%     WS          search radius (truncated), window clamped at the border.
%
%   Outputs
%     TABLE       K x M*N neighbour table, exactly as PEERSEEK's.
%     PATCHES     P x M*N steered patches, single-precision values stored as
%                 doubles, element (a+PR)*(2*PC+1) + (b+PC) + 1 for row offset
%                 a and column offset b.
%     DISTANCES   K x M*N, optional: the distance of each slot's pixel, 1e10
%                 for a slot never filled, as PEERSEEK's.
%
%   Border: a sample point before the first row or column takes that row's or
%   column's values; a point on or past the last row or column gives 0 (or a
%   rounding residue), not the edge value. A NaN orientation gives a patch of
%   zeros.
%
%   Options: 'Selection' and 'Patches', as for PEERSEEK. The search reads
%   the steered patches, so without them returned they are built as scratch.
%
%   Errors (Octave puts "tiltseek: " before the message, in err.message
%   too; MATLAB shows "Error using tiltseek" above it, err.message bare)
%     Not 4 inputs (or a fifth that is not an option name):  "The input arguments should be 4: image, filter size,
%                    image of local orientation, nonlocal search window half
%                    size"
%     Not 1, 2 or 3 outputs: "The output arguments should be 1, 2 or 3: nonlocal
%                    neighbour table, patch matrix, neighbour distances"
%     Other bad arguments raise an error naming the argument, with the
%     identifier nlstack:notRealDouble (not a real double array),
%     nlstack:tooFewElements, nlstack:notInt32 (NaN, Inf or beyond 32
%     bits), nlstack:negativeSize, nlstack:sizeOverflow or
%     nlstack:notTwoDimensional (an image of 4 or more dimensions, or an
%     orientation of 3), nlstack:channelCount (more than 16 channels),
%     nlstack:unknownOption or nlstack:badOptionValue (as for PEERSEEK).
%
%   Threads
%     A call uses all available cores by default (fewer on small inputs);
%     setenv('NLSTACK_THREADS', '1') gives one thread. The results are the
%     same bits on any number of threads.
%
%   Example
%     img = rand(64);
%     theta = 1.5707963 * ones(size(img));            % axis-aligned grid
%     [table, patches] = tiltseek(img, [2 2 4], theta, 7);
%
%   See also PEERSEEK, STACKGATHER, STACKSCATTER.

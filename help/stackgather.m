%STACKGATHER  Filter an image over each pixel's stack of neighbours.
%   OUT = STACKGATHER(IMAGE, BANK, B, [ROWS COLS PLANES], STACK)
%
%   Applies B three-dimensional kernels of Er x Ec x L weights whose third
%   axis runs over the ranks of each pixel's stack.
%
%   Inputs
%     IMAGE   M x N real double matrix, or M x N x C: every channel is
%             filtered with the same bank and stack.
%     BANK    filter bank, Kl x B (Kl = Er*Ec*L), one kernel per column; only
%             the element order matters. Kernel b's weight at row position
%             i, column position j, plane k (0-based) is element
%             (k*Ec + j)*Er + i + 1 of its column: an Er x Ec x L array in
%             column-major order. All three axes are mirrored when applied
%             (a convolution): plane k weights rank L-1-k, position (i, j)
%             weights the sample at offset (hr-i, hc-j).
%     B       number of kernels (truncated).
%     [ROWS COLS PLANES]  full sizes; each is halved and floored (in single
%             precision): h = floor(size/2), extent 2*h+1. So 3 -> 3, 2 -> 3,
%             1 -> 1. Er = 2*hr+1, Ec = 2*hc+1, L = 2*hn+1.
%     STACK   stack neighbourhood, M*N x L (at least L columns; the row count
%             must be M*N). Row pix+1, column n+1 holds the 0-based linear
%             index of rank n of pixel pix's stack; the transposed TABLE of
%             PEERSEEK or TILTSEEK is such a matrix with L = K. Values are
%             truncated, decoded as column floor(q/M) and row q - column*M,
%             and every sample position (row + dr, column + dc) is clamped to
%             the image, row and column separately.
%
%   Output
%     OUT     M*N x B (M*N x B*C for C channels: columns (c-1)*B+1 .. c*B
%             hold channel c, so reshape(OUT, [], B, C) splits them); column
%             b is IMAGE filtered by kernel b, in IMAGE's
%             linear order (reshape(OUT(:, b), M, N) is an image).
%
%   Errors (Octave puts "stackgather: " before the message, in err.message
%   too; MATLAB shows "Error using stackgather" above it, err.message bare)
%     Not 5 inputs:  "Number of the input arguments should be 5: image,
%                    filter in vectors, batch_size, filter size, image local
%                    neighborhood" (two blanks after "image,")
%     Not 1 output:  "The output arguments should be 1: matrix of
%                    convolution results"
%     Other bad arguments raise an error naming the argument, with the
%     identifier nlstack:notRealDouble (not a real double array),
%     nlstack:tooFewElements, nlstack:notInt32 (NaN, Inf or beyond 32
%     bits), nlstack:negativeSize, nlstack:sizeOverflow,
%     nlstack:notTwoDimensional (an image of 4 or more dimensions) or
%     nlstack:wrongRowCount (a STACK matrix without M*N rows, such as TABLE
%     not transposed). A STACK value that is no pixel index 0 .. M*N-1 (NaN,
%     negative, M*N as in a 1-based TABLE+1) gives one warning
%     nlstack:stackOutOfRange per call; the call still computes.
%
%   Threads
%     A call uses all available cores by default (fewer on small inputs);
%     setenv('NLSTACK_THREADS', '1') gives one thread. The results are the
%     same bits on any number of threads.
%
%   Example: the mean of the centre samples of a 9-neighbour stack
%     img = rand(64);
%     [table, ~] = peerseek(img, [2 2 4], 7);
%     avg = stackgather(img, ones(9, 1) / 9, 1, [1 1 9], table');
%     avg = reshape(avg, size(img));
%
%   See also STACKSCATTER, PEERSEEK, TILTSEEK.

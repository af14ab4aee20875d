%STACKSCATTER  Transpose of STACKGATHER, kernel by kernel.
%   OUT = STACKSCATTER(IMAGES, BANK, B, [ROWS COLS PLANES], [M N], STACK)
%
%   Column b of OUT is the transpose of kernel b's STACKGATHER filtering
%   applied to column b of IMAGES: for every image x,
%   sum(OUT(:, b) .* x(:)) equals sum(IMAGES(:, b) .* Y(:, b)) up to
%   rounding, where Y = STACKGATHER(x, BANK, B, [ROWS COLS PLANES], STACK).
%   The kernels are not summed: sum(OUT, 2) is the transpose of the whole bank.
%
%   Inputs
%     IMAGES  M*N x B; column b is image b in linear order (read at element
%             pix + b*M*N; a vector of at least M*N*B elements is read alike).
%     BANK, B, [ROWS COLS PLANES], STACK  exactly as for STACKGATHER.
%     [M N]   image size (truncated), used for indexing and clamping.
%
%   Note the order: the filter size is the 4th input and the image size the
%   5th, as in STACKGATHER, although the input-count message below lists
%   "image size" before "filter size".
%
%   Output
%     OUT     M*N x B.
%
%   Errors (Octave puts "stackscatter: " before the message, in err.message
%   too; MATLAB shows "Error using stackscatter" above it, err.message bare)
%     Not 6 inputs:  "The input arguments should be 6: images in vectors,
%                    filters in vectors, batch size, image size, filter size,
%                    image local neighborhood" (two blanks after the first
%                    "vectors,")
%     Not 1 output:  "The output arguments should be 1: matrix of
%                    convolution results"
%     Other bad arguments raise an error naming the argument, with the
%     identifier nlstack:notRealDouble (not a real double array),
%     nlstack:tooFewElements, nlstack:notInt32 (NaN, Inf or beyond 32
%     bits), nlstack:negativeSize, nlstack:sizeOverflow or
%     nlstack:wrongRowCount (an IMAGES or STACK matrix without M*N rows).
%     A STACK value that is no pixel index 0 .. M*N-1 gives one warning
%     nlstack:stackOutOfRange per call, as for STACKGATHER.
%
%   Threads
%     A call uses all available cores by default (fewer on small inputs);
%     setenv('NLSTACK_THREADS', '1') gives one thread. The results are the
%     same bits on any number of threads.
%
%   Example: the adjoint identity
%     img = rand(32); [table, ~] = peerseek(img, [1 1 2], 3);
%     bank = rand(5, 2); fs = [1 1 5]; stack = table';
%     y = stackgather(img, bank, 2, fs, stack);
%     u = rand(32 * 32, 2);
%     z = stackscatter(u, bank, 2, fs, [32 32], stack);
%     [sum(z .* img(:)); sum(u .* y)]     % equal columns, up to rounding
%
%   See also STACKGATHER, PEERSEEK, TILTSEEK.

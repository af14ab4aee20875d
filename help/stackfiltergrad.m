%STACKFILTERGRAD  Gradient of a stack filtering with respect to its filter bank.
%   G = STACKFILTERGRAD(IMAGE, Y, B, [ROWS COLS PLANES], STACK)
%
%   For the filtering OUT = STACKGATHER(IMAGE, BANK, B, [ROWS COLS PLANES],
%   STACK), returns the derivative of sum(Y(:) .* OUT(:)) with respect to
%   BANK: G(w, b) is the sum over all pixels of IMAGE at the sample that
%   weight w of kernel b meets in the pixel's stack, times Y(pixel, b). It
%   does not depend on BANK, which is not an input. With Y the derivative
%   of a loss with respect to OUT, G is the loss's gradient with respect to
%   the filter bank, so a script can learn the kernels.
%
%   Inputs
%     IMAGE   M x N real double matrix, or M x N x C: then IMAGES holds C
%             blocks of B columns (as STACKGATHER's output for C channels)
%             and G sums the channels' gradients, channel 1 first.
%     Y       M*N x B: column b holds the image that kernel b's output is
%             weighted by, in IMAGE's linear order (element pix + b*M*N + 1
%             is read for pixel pix; a vector of at least M*N*B elements
%             is read alike).
%     B       number of kernels (truncated).
%     [ROWS COLS PLANES]  full sizes, decoded as in STACKGATHER: h =
%             floor(size/2), extents Er = 2*hr+1, Ec = 2*hc+1, L = 2*hn+1.
%     STACK   stack neighbourhood, M*N x L, as in STACKGATHER (the
%             transposed TABLE of PEERSEEK or TILTSEEK).
%
%   Output
%     G       Kl x B, Kl = Er*Ec*L, in the layout of STACKGATHER's filter
%             bank: G(:, b) reshaped to Er x Ec x L is kernel b's gradient,
%             with the same mirrored addressing. A negative filter-size
%             element leaves no tap: G is 0 x B. Every element is summed
%             over the pixels in ascending linear order, so the result is
%             the same, to the last bit, for every thread count and vector
%             instruction set.
%
%   Errors (Octave puts "stackfiltergrad: " before the message, in err.message
%   too; MATLAB shows "Error using stackfiltergrad" above it, err.message bare)
%     Not 5 inputs:  "The input arguments should be 5: image, images in
%                    vectors, batch size, filter size, image local
%                    neighborhood"
%     Not 1 output:  "The output arguments should be 1: matrix of filter
%                    gradients"
%     Other bad arguments raise an error naming the argument, with the
%     identifiers of STACKGATHER (nlstack:notRealDouble,
%     nlstack:tooFewElements, nlstack:notInt32, nlstack:negativeSize,
%     nlstack:sizeOverflow, nlstack:notTwoDimensional, nlstack:wrongRowCount
%     for a Y or STACK matrix without M*N rows), and the same warning
%     nlstack:stackOutOfRange for STACK values that are no pixel index.
%
%   Threads
%     A call uses all available cores by default (fewer on small inputs);
%     setenv('NLSTACK_THREADS', '1') gives one thread. Each weight's sum runs
%     over the pixels in ascending order on one thread, so the results are
%     the same bits on any number of threads.
%
%   Example: one gradient step on the kernels of a least-squares fit
%     img = rand(64);  target = rand(64^2, 2);
%     [table, ~] = peerseek(img, [2 2 4], 7);
%     bank = zeros(9 * 9, 2);
%     out = stackgather(img, bank, 2, [3 3 9], table');
%     bank = bank - 1e-4 * stackfiltergrad(img, out - target, 2, [3 3 9], table');
%
%   See also STACKGATHER, STACKSCATTER, PEERSEEK.

% The four modules chained as a script: match, transpose the table into a
% stack neighbourhood, filter over the stacks, apply the transpose.
% Needs the modules on the path: addpath('build/release/octave').
image = rand(64, 48);                              % any M x N double image
[M, N] = size(image);

% 1. Match: 5 x 5 patches, K = 2*4+1 = 9 slots, 15 x 15 search window.
[table, patches] = peerseek(image, [2 2 4], 7);   % table 9 x M*N, patches 25 x M*N
K = size(table, 1);

% 2. The transposed table is a stack neighbourhood: M*N x L with L = K,
%    column n+1 = rank n, values 0-based linear pixel indices.
stack = table';

% 3. Filter with B = 2 kernels of 1 x 1 x K weights (filter size [1 1 K]).
%    Planes are mirrored: plane k (row k+1 of the bank) weights rank K-1-k.
B = 2;
bank = [ones(K, 1) / K, [zeros(K - 1, 1); 1]];    % stack mean; rank 0 alone
filtered = stackgather(image, bank, B, [1 1 K], stack);   % M*N x B
stackMean = reshape(filtered(:, 1), M, N);

% 4. The transpose, kernel by kernel, applied to B images of that layout.
u = rand(M * N, B);
z = stackscatter(u, bank, B, [1 1 K], [M N], stack);      % M*N x B
% <z(:, b), image> equals <u(:, b), filtered(:, b)> up to rounding.
adjointGap = sum(z .* image(:)) - sum(u .* filtered)

function stack = stack_from_table(table, distances)
%STACK_FROM_TABLE  Stack neighbourhood (M*N x K) from a neighbour table (K x M*N).
%   STACK = STACK_FROM_TABLE(TABLE) transposes the table of PEERSEEK or
%   TILTSEEK into the stack that STACKGATHER, STACKSCATTER and STACKFILTERGRAD
%   take, with every unfilled slot replaced by the pixel itself, so that an
%   average over the stack never pulls in pixel (0, 0), whose index 0 is also
%   what an unfilled slot holds. Without distances a slot after the first
%   that holds 0 counts as unfilled (slot 1 is filled whenever the window
%   holds a candidate at a distance below 1e10).
%
%   STACK = STACK_FROM_TABLE(TABLE, DISTANCES) takes the third output of the
%   matching call and treats exactly the slots of distance 1e10 as unfilled:
%   a genuine match of pixel (0, 0) is kept, and a pixel with no slot filled
%   at all (its patch holds NaN or Inf) gets itself in every slot.
%
%   Example
%     img = rand(32);
%     [table, ~, distances] = peerseek(img, [1 1 4], 5, 'Patches', false);
%     stack = stack_from_table(table, distances);        % 1024 x 9
%     smoothed = nonlocal_mean(img, stack);
%
%   See also PEERSEEK, TILTSEEK, NONLOCAL_MEAN, WEIGHTED_NONLOCAL_MEAN.
[K, MN] = size(table);
self = repmat(0:MN - 1, K, 1);
if nargin < 2
  unfilled = (table == 0) & repmat((1:K)' > 1, 1, MN);
else
  unfilled = distances >= 1e10;
end
table(unfilled) = self(unfilled);
stack = table';
end

function stack = stack_from_table(table)
%STACK_FROM_TABLE  Stack neighbourhood (MN x K) from a neighbour table (K x MN).
%   The matching modules leave unfilled slots at 0, which is also the index of
%   pixel (0,0); those slots fall back to the pixel itself so that a stack
%   average never pulls in the top-left corner. Slot 1 is always filled.
[K, MN] = size(table);
self = repmat(0:MN - 1, K, 1);
unfilled = (table == 0) & repmat((1:K)' > 1, 1, MN);
table(unfilled) = self(unfilled);
stack = table';
end

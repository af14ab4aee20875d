function out = weighted_nonlocal_mean(image, table, distances, h)
%WEIGHTED_NONLOCAL_MEAN  Nonlocal mean weighted by the slot distances.
%   OUT = WEIGHTED_NONLOCAL_MEAN(IMAGE, TABLE, DISTANCES, H) averages, for
%   every pixel, the IMAGE values of the pixels in its slots (TABLE, K x M*N,
%   from PEERSEEK or TILTSEEK) with weights exp(-d / H^2), d being the slot's
%   entry in DISTANCES (their third output), normalized to sum 1. A slot
%   never filled (distance 1e10) weighs 0, and a pixel with no slot filled
%   (its patch holds NaN or Inf) keeps its own value. OUT has IMAGE's size.
%
%   Example
%     img = rand(32);
%     [table, ~, distances] = peerseek(img, [1 1 15], 7, 'Selection', 'nearest', 'Patches', false);
%     smoothed = weighted_nonlocal_mean(img, table, distances, 0.5);
%
%   See also NONLOCAL_MEAN, STACK_FROM_TABLE, PEERSEEK.
weights = exp(-distances / h ^ 2);
weights(distances >= 1e10) = 0;
values = image(table + 1);
total = sum(weights, 1);
out = sum(weights .* values, 1) ./ total;
alone = total == 0;
out(alone) = image(alone);
out = reshape(out, size(image));
end

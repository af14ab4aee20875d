function out = weighted_nonlocal_mean(image, table, distances, h)
%WEIGHTED_NONLOCAL_MEAN  Nonlocal mean with weights from the slot distances.
%   OUT = WEIGHTED_NONLOCAL_MEAN(IMAGE, TABLE, DISTANCES, H) averages, for
%   every pixel, the IMAGE values of the pixels in its slots (TABLE, K x M*N,
%   from peerseek or tiltseek) with weights exp(-d / H^2), d being the slot's
%   entry in DISTANCES (their third output), normalized to sum 1. A slot
%   never filled (distance 1e10) gets weight 0; slot 1 is always filled.
weights = exp(-distances / h ^ 2);
weights(distances >= 1e10) = 0;
values = image(table + 1);
out = reshape(sum(weights .* values, 1) ./ sum(weights, 1), size(image));
end

function [table, distances] = nearest_reference(patches, M, N, ws, K)
% Literal nearest selection in Octave's own language: every candidate of the
% window with its single-rounded distance below 1e10, sorted by distance,
% ties by scan position, the unshifted pixel first among distance 0; the
% first K fill the slots. Indices 0-based, as in the module, plus 1 on access.
  P = rows(patches);
  table = zeros(K, M * N);
  distances = 1e10 * ones(K, M * N);
  for r = 0:M-1
    for c = 0:N-1
      pix = r + c * M;
      own = patches(:, pix + 1);
      keys = zeros(0, 4);   % distance, not-self flag, scan position, candidate
      position = 0;
      for dr = -ws:ws
        for dc = -ws:ws
          cand = min(max(c + dc, 0), N - 1) * M + min(max(r + dr, 0), M - 1);
          other = patches(:, cand + 1);
          total = single(0);
          for e = 1:P
            d = other(e) - own(e);
            total = single(double(total) + d * d);
          end
          distance = double(total);
          if distance < 1e10
            keys(end + 1, :) = [distance, ~(dr == 0 && dc == 0 && distance == 0), position, cand];
          end
          position = position + 1;
        end
      end
      keys = sortrows(keys, [1 2 3]);
      filled = min(K, rows(keys));
      table(1:filled, pix + 1) = keys(1:filled, 4);
      distances(1:filled, pix + 1) = keys(1:filled, 1);
    end
  end
end

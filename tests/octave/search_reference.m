function [table, distances] = search_reference(patches, M, N, ws, K)
% Literal neighbour search in Octave's own language: the first-fit filing
% with the running distance rounded to single after every element; column
% pix of distances is the distance row as pixel pix's scan left it (1e10 for
% a slot never filed). Indices are 0-based, as in the module, plus 1 on access.
  P = rows(patches);
  table = zeros(K, M * N);
  distances = zeros(K, M * N);
  row = zeros(1, K);
  for r = 0:M-1
    for c = 0:N-1
      pix = r + c * M;
      own = patches(:, pix + 1);
      row(:) = 1e10;
      for dr = -ws:ws
        for dc = -ws:ws
          rr = min(max(r + dr, 0), M - 1);
          cc = min(max(c + dc, 0), N - 1);
          cand = cc * M + rr;
          other = patches(:, cand + 1);
          total = single(0);
          for e = 1:P
            d = other(e) - own(e);
            % Add in double, then round to single: not single + double,
            % which would round the square first.
            total = single(double(total) + d * d);
          end
          distance = double(total);
          for s = 1:K
            if row(s) > distance
              row(s) = distance;
              table(s, pix + 1) = cand;
              break;
            end
          end
        end
      end
      distances(:, pix + 1) = row';
    end
  end
end

% The nonlocal means in plain Octave, from its definition (docs/nlmeans.md),
% with Octave's own exp: agrees with the module to rounding, not to the bit.
function out = nlmeans_reference(image, sigma, pr, ws, h)
  [M, N, C] = size(image);
  P = (2 * pr + 1)^2 * C;
  out = zeros(M, N, C);
  at = @(r, c) image(min(max(r, 1), M), min(max(c, 1), N), :);
  for c = 1:N
    for r = 1:M
      num = zeros(1, 1, C); den = 0; largest = 0;
      for dc = -ws:ws
        for dr = -ws:ws
          q = [r + dr, c + dc];
          if (dr == 0 && dc == 0) || any(q < 1) || q(1) > M || q(2) > N
            continue;
          end
          S = 0;
          for b = -pr:pr
            for a = -pr:pr
              S = S + sum((at(r + a, c + b) - at(q(1) + a, q(2) + b)) .^ 2);
            end
          end
          w = exp(-max(S / P - 2 * sigma^2, 0) / h^2);
          if w > 0
            num = num + w * image(q(1), q(2), :);
            den = den + w;
            largest = max(largest, w);
          end
        end
      end
      own = largest; if own == 0, own = 1; end
      out(r, c, :) = (num + own * image(r, c, :)) / (den + own);
    end
  end
end

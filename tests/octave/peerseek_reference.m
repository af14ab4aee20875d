function [table, patches] = peerseek_reference(img, filterSize, ws)
% Literal peerseek in Octave's own language, for bit-for-bit checks of the
% module: zero-padded patches stored row offset by row offset, then the
% first-fit search with the running distance rounded to single after every
% element. All indices below are 0-based, as in the module, plus 1 on access.
  [M, N] = size(img);
  pr = fix(filterSize(1));
  pc = fix(filterSize(2));
  pk = fix(filterSize(3));
  ws = fix(ws);
  K = 2 * pk + 1;
  P = (2 * pc + 1) * (2 * pr + 1);
  patches = zeros(P, M * N);
  table = zeros(K, M * N);

  for r = 0:M-1
    for c = 0:N-1
      pix = r + c * M;
      for a = -pr:pr
        for b = -pc:pc
          if r + a >= 0 && r + a < M && c + b >= 0 && c + b < N
            patches((a + pr) * (2 * pc + 1) + (b + pc) + 1, pix + 1) = img(r + a + 1, c + b + 1);
          end
        end
      end
    end
  end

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
    end
  end
end

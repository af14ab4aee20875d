function [table, patches, distances] = peerseek_reference(img, filterSize, ws)
% Literal peerseek in Octave's own language, for bit-for-bit checks of the
% module: zero-padded patches stored row offset by row offset, then the
% first-fit search of search_reference.m. All indices below are 0-based, as in
% the module, plus 1 on access.
  [M, N] = size(img);
  pr = fix(filterSize(1));
  pc = fix(filterSize(2));
  pk = fix(filterSize(3));
  ws = fix(ws);
  K = 2 * pk + 1;
  P = (2 * pc + 1) * (2 * pr + 1);
  patches = zeros(P, M * N);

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

  [table, distances] = search_reference(patches, M, N, ws, K);
end

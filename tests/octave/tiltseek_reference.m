function patches = tiltseek_reference (image, filterSize, orientation)
  % The patch matrix of tiltseek, one single-precision step at a time, written
  % in Octave itself: each line below rounds to single before the next.
  % Octave's cos and sin of a single are the C library's cosf and sinf.
  [M, N] = size (image);
  pr = fix (filterSize(1));
  pc = fix (filterSize(2));
  patches = zeros ((2*pc + 1) * (2*pr + 1), M * N);
  if (pr < 0 || pc < 0 || M * N == 0)
    return;
  end
  [rows, cols] = ndgrid (0:M-1, 0:N-1);   % pixel pix = r + c*M, in pix order
  r = single (rows(:)');
  c = single (cols(:)');
  t = single (orientation(1:M*N)(:)' - 1.5707963);   % subtracted in double
  ct = cos (t);
  st = sin (t);
  values = image(:)';
  for a = -pr:pr
    for b = -pc:pc
      fa = single (a);
      fb = single (b);
      y = ((fa .* ct) + r) - (fb .* st);
      x = (fb .* ct) + ((st .* fa) + c);
      y = clamp_coordinate (y, M);
      x = clamp_coordinate (x, N);
      i0 = floor (y);
      i1 = i0 + 1;
      i1(i1 >= M) = M - 1;
      j0 = floor (x);
      j1 = j0 + 1;
      j1(j1 >= N) = N - 1;
      wy0 = i1 - y;
      wy1 = y - i0;
      wx0 = j1 - x;
      wx1 = x - j0;
      p00 = single (values(double (i0) + double (j0) * M + 1));
      p10 = single (values(double (i1) + double (j0) * M + 1));
      p01 = single (values(double (i0) + double (j1) * M + 1));
      p11 = single (values(double (i1) + double (j1) * M + 1));
      t1 = (p00 .* wy0) .* wx0;
      t2 = (p10 .* wy1) .* wx0;
      t3 = (p01 .* wy0) .* wx1;
      t4 = (p11 .* wy1) .* wx1;
      patches((a + pr) * (2*pc + 1) + (b + pc) + 1, :) = double (((t1 + t2) + t3) + t4);
    end
  end
end

function v = clamp_coordinate (v, n)
  % Replicate clamp in single precision; NaN goes to the upper bound.
  inside = v >= 0 & v < single (n);
  low = v < 0;
  v(low) = 0;
  v(! inside & ! low) = single (n - 1);
end

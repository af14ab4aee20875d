// The noise level of an image, estimated per channel as Donoho and
// Johnstone do: the median absolute value of the finest diagonal wavelet
// detail (Daubechies' four-tap wavelet) over the normal distribution's
// 0.75 quantile. Image structure barely reaches that band, white noise of
// sigma fills it with coefficients of sigma.
#pragma once

#include <cstdint>

namespace nlstack {

// sigma[ch] for each channel of image (M x N x C, column-major): the
// coefficient at (i, j), 2i + 3 < M and 2j + 3 < N, is
//   sum over b of g_b (sum over a of g_a x(2i + a, 2j + b)),
// each sum from its first term (a, b = 0 .. 3), of the high-pass taps g;
// coefficients that are not finite are left out; the median of an even
// count is the mean of the two middle values. 0 when a channel has no
// finite coefficient (an image under 4 x 4).
void estimateNoiseSigma(const double* image, int32_t M, int32_t N, int32_t C, double* sigma);

}  // namespace nlstack

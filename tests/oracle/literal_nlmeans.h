// The literal nonlocal means, the oracle of nlmeans: plain loops over pixels,
// shifts, patch offsets and channels, each sum in the order docs/nlmeans.md
// states, sharing nothing with nlmeans/.
#pragma once

#include <cstdint>

namespace nlstack::oracle {

// e^-x as the module computes it (x >= 0 or NaN; 0 from 708 on and for NaN).
double nlmeansExp(double x);

// out = image (M x N x C, column-major) denoised with patch radius pr, search
// radius ws, noise sigma and filter parameter h; K > 0 keeps each pixel's K
// nearest candidates, 0 every candidate of the window.
void nlmeans(const double* image, int32_t M, int32_t N, int32_t C, int32_t pr, int32_t ws, double sigma, double h,
             int32_t K, double* out);

}  // namespace nlstack::oracle

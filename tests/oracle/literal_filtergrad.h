#pragma once

#include <cstdint>

namespace nlstack::oracle {

// The gradient of sum_pix Y(pix, b) * stackgather(image, W, ...)(pix, b)
// with respect to W, one weight at a time: out[w + b*Kl] is the sum over
// pix = 0 .. M*N-1, in that order, of image(sample of weight w at pix) *
// images[pix + b*M*N], added onto 0.0. Takes the raw filter size; out holds
// Kl*B doubles (nothing is written when the stack has no taps).
void stackFilterGrad(const double* image, int32_t M, int32_t N, const double* images, int32_t B,
                     const double* filterSize, const double* stack, double* out);

}  // namespace nlstack::oracle

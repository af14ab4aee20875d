#pragma once

#include <cstdint>

#include "runtime/simd_level.h"
#include "stackconv/stack_filter_grad_kernels.h"
#include "stackconv/stack_geometry.h"

namespace nlstack {

// Gradient of sum_pix images[pix + b*MN] * stackConvolve(image, W, ...)[pix +
// b*MN] with respect to the filter bank W: out[w + b*Kl] is the sum over pix
// = 0 .. MN-1, in ascending order, of image(sample weight w meets in pix's
// stack) * images[pix + b*MN], added onto 0.0. out holds Kl*B doubles and
// must arrive zero-filled; nothing is written when the stack has no taps.
void stackFilterGrad(const double* image, int32_t M, int32_t N, const double* images, int32_t B, HalfSizes h,
                     const double* stack, double* out);
// The same with a given kernel set (the tests run kernels of every vector
// shape through it).
void stackFilterGradWith(const gradkernels::KernelSet& kernels, const double* image, int32_t M, int32_t N,
                         const double* images, int32_t B, HalfSizes h, const double* stack, double* out);
// The kernels of one level (portable where the build has no vector kernels).
const gradkernels::KernelSet& gradKernelSetFor(SimdLevel level);
// Null in the modules; a test sets it to run its own kernel set (the
// emulated AVX-512 kernels) through stackFilterGrad and the entry.
extern const gradkernels::KernelSet* testGradKernelSet;
// Zero in the modules (bands of up to 16 MB of y and window starts); a test
// sets a smaller budget to cut small images into several bands of pixels.
extern int64_t testGradBandBytes;

}  // namespace nlstack

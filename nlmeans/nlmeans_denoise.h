// The nonlocal means of one image: every stage after the entry's checks.
#pragma once

#include <cstdint>

#include "nlmeans/nlmeans_kernels.h"

namespace nlstack {

// What a call asks for, already checked: pr, ws >= 0, sigma and h finite
// and positive, K >= 1 or 0 for every candidate of the window.
struct NlmeansParameters {
  int32_t patchRadius;
  int32_t searchRadius;
  double sigma;
  double h;
  int32_t K;
};

// The kernel set of a level, and the one a call runs: testNlmeansKernels
// when set (a test binary's hook for the emulated AVX-512 kernels, read on
// the calling thread), otherwise that of activeSimdLevel().
const nlmeanskernels::KernelSet& nlmeansKernelsFor(SimdLevel level);
extern const nlmeanskernels::KernelSet* testNlmeansKernels;

// out (M x N x C, column-major like the image) = the image denoised; M, N,
// C >= 1. Allocates its scratch here: call it after everything is created.
void nlmeansDenoise(const double* image, int32_t M, int32_t N, int32_t C, const NlmeansParameters& p,
                    double* out);
// The same with a given kernel set.
void nlmeansDenoiseWith(const nlmeanskernels::KernelSet& kernels, const double* image, int32_t M, int32_t N,
                        int32_t C, const NlmeansParameters& p, double* out);

// Columns [y0, y1) of the padded image the kernels read (Job::padded):
// margin pixels of repeated border on every side, Mp - margin - M rows below.
void fillPaddedImage(const double* image, int32_t M, int32_t N, int32_t C, int64_t margin, int64_t Mp,
                     int64_t plane, double* padded, int64_t y0, int64_t y1);

// The weight constants every level shares: threshold = 2 sigma^2 P and
// gain = 1 / (P h^2), P = (2pr+1)^2 C values a patch, rounded in this order.
double nlmeansThreshold(const NlmeansParameters& p, int32_t C);
double nlmeansGain(const NlmeansParameters& p, int32_t C);

}  // namespace nlstack

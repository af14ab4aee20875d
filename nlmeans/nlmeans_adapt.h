// The settings nlmeans chooses when the caller leaves them out: the patch
// radius, the search radius and h that minimise Stein's unbiased estimate of
// the squared error over a fixed sample of the image's tiles. Every sum runs
// in one order (docs/nlmeans.md), so the choice is the same on every level,
// thread count and host.
#pragma once

#include <cstdint>
#include <vector>

#include "nlmeans/nlmeans_denoise.h"

namespace nlstack {

struct NlmeansCandidate {
  int32_t patchRadius;
  int32_t searchRadius;
  double h;
};

// Which settings the caller gave; the others are chosen.
struct NlmeansGiven {
  bool patchRadius = false;
  bool searchRadius = false;
  bool h = false;
};

// The candidates of each choice, in the order ties are broken (the first
// wins); h as a multiple of sigma. The first entries are the fixed defaults.
inline constexpr int32_t kCandidatePatchRadii[] = {2, 1, 3};
inline constexpr int32_t kCandidateColourPatchRadii[] = {1, 2, 3};  // C >= 3
inline constexpr int32_t kCandidateSearchRadii[] = {7, 10};
inline constexpr double kCandidateHOverSigma[] = {0.7, 0.55, 0.85, 1.0};

// The tiles (numbered as the kernels number them: down each column of
// 64 x 32 tiles) whose pixels the risk is summed over, in summation order.
std::vector<int64_t> riskSampleTiles(int32_t M, int32_t N);

// risks[t * K + k] = the estimated squared error of candidate k (of K)
// summed over the pixels and channels of sample tile t (pixels whose
// estimate is not finite for some candidate left out), for an image with
// noise sigma. Each candidate's search radius at most max(M, N) - 1.
void nlmeansRisks(const nlmeanskernels::KernelSet& kernels, const double* image, int32_t M, int32_t N, int32_t C,
                  double sigma, const std::vector<NlmeansCandidate>& candidates, double* risks);

// Sets the settings of p not given (p->sigma set, K = 0): first the patch
// and search radii at h = 0.7 sigma (or the given h), then h at those radii,
// each stage keeping its first candidate unless another is clearly better.
void adaptNlmeansSettings(const nlmeanskernels::KernelSet& kernels, const double* image, int32_t M, int32_t N,
                          int32_t C, const NlmeansGiven& given, NlmeansParameters* p);

}  // namespace nlstack

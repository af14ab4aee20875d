// The stages of one nlmeans call after its checks: the noise estimate when
// no sigma is given, one sigma per channel, the settings left to the call,
// then the denoising.
#pragma once

#include <cstdint>

#include "host/mex_api.h"
#include "nlmeans/nlmeans_adapt.h"
#include "nlmeans/nlmeans_denoise.h"

namespace nlstack {

inline constexpr const char* kSigmaShapeId = "nlstack:sigmaShape";
inline constexpr const char* kNotIntegerId = "nlstack:notInteger";
inline constexpr int32_t kMaxChannels = 16;

// The noise sigma argument: a scalar, or one value per channel (a vector of
// C elements); each finite and positive. Stores the C values.
//   "noise sigma must be a scalar or a 1 x <C> vector, one sigma per channel (it is <r> x <c>)"
bool readNoiseSigma(const mxArray* array, int32_t C, double sigma[kMaxChannels]);

// What a call asks for: p holds the given settings (and K), sigma the C
// values unless estimate is set.
struct NlmeansRequest {
  NlmeansParameters p;
  NlmeansGiven given;
  bool estimate;
  double sigma[kMaxChannels];
};

// out = image denoised (nothing when null); settings (3 + C values, or
// null) = the patch radius, search radius and h used and the C sigmas.
// Allocates its scratch here.
void nlmeansCall(const double* image, int32_t M, int32_t N, int32_t C, NlmeansRequest request, double* out,
                 double* settings);

}  // namespace nlstack

// The literal settings choice and noise estimate of nlmeans, the oracles of
// nlmeans_adapt.cpp and noise_sigma.cpp: plain loops over the sample's
// pixels, each candidate's shifts and patch offsets, each sum in the order
// docs/nlmeans.md states, sharing nothing with nlmeans/.
#pragma once

#include <cstdint>
#include <vector>

namespace nlstack::oracle {

struct Setting {
  int32_t pr, ws;
  double h;
};

// risks[t * K + k]: the risk estimate of setting k summed over sample tile t.
std::vector<double> nlmeansRisks(const double* image, int32_t M, int32_t N, int32_t C, double sigma,
                                 const std::vector<Setting>& settings);

// The settings a call chooses (K = 0): pr and ws as given (each at most
// max(M, N) - 1) or chosen when negative, h as given or chosen when 0.
Setting nlmeansChoice(const double* image, int32_t M, int32_t N, int32_t C, double sigma, int32_t pr = -1,
                      int32_t ws = -1, double h = 0);

// Each channel's noise estimate.
std::vector<double> noiseSigma(const double* image, int32_t M, int32_t N, int32_t C);

}  // namespace nlstack::oracle

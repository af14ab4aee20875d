// The literal block matching and 3-D filtering, the oracle of bm3d: plain
// loops over references, candidates, blocks, coefficients and channels, each
// sum in the order docs/bm3d.md states, sharing nothing with bm3d/.
#pragma once

#include <cstdint>

namespace nlstack::oracle {

struct Bm3dStageSettings {
  int32_t block, step, searchRadius, groupSize;
  double threshold;  // mean squared difference
  double lambda;     // hard stage only
};

struct Bm3dSettings {
  double sigma;
  bool wienerStage;
  bool opponent;  // C = 3 only
  Bm3dStageSettings hard, wiener;
  // The image's place in a larger one: first row, first column (from 0),
  // rows, columns; {0, 0, M, N} for a whole image.
  int64_t frame[4];
};

void bm3d(const double* image, int32_t M, int32_t N, int32_t C, const Bm3dSettings& s, double* out);

}  // namespace nlstack::oracle

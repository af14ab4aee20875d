// Block matching and collaborative 3-D filtering of one image: every stage
// after the entry's checks.
#pragma once

#include <cstdint>

#include "bm3d/bm3d_kernels.h"

namespace nlstack {

// One stage's blocks, matching and shrinkage, already checked: block >= 1,
// step >= 1, searchRadius >= 0, groupSize a power of two >= 1, threshold >= 0.
struct Bm3dStage {
  int32_t block;         // blocks are block x block
  int32_t step;          // reference blocks every step pixels, and the last row and column
  int32_t searchRadius;  // candidates within +-searchRadius rows and columns
  int32_t groupSize;     // blocks a group holds at most
  double threshold;      // the largest mean squared difference a match may have
  double lambda;         // hard threshold = lambda sigma (the hard stage)
};

enum class Bm3dColour { Opponent, None };

struct Bm3dParameters {
  double sigma;
  bool wienerStage;  // false: the hard-threshold estimate alone
  Bm3dColour colour;
  Bm3dStage hard, wiener;
};

// Where the image lies in a larger one (a tile of it): the reference grid and
// the order of the sums are the larger image's. A whole image is {0, 0, M, N}.
struct Bm3dFrame {
  int64_t row, column;      // the image's first pixel in the larger image
  int64_t rows, columns;    // the larger image's size
};

// About the bytes each thread of a stage holds (its rectangle of references'
// distances, lists and row transforms), for the entry's size check.
int64_t bm3dThreadScratchBytes(const Bm3dStage& s);

// The kernel set of a level, and the one a call runs: testBm3dKernels when set
// (a test binary's hook for the emulated AVX-512 kernels), otherwise that of
// activeSimdLevel().
const bm3dkernels::KernelSet& bm3dKernelsFor(SimdLevel level);
extern const bm3dkernels::KernelSet* testBm3dKernels;

// out (M x N x C, column-major like the image) = the image denoised; M, N,
// C >= 1, C = 3 for the opponent transform. Allocates its scratch here: call
// it after everything is created.
void bm3dDenoise(const double* image, int32_t M, int32_t N, int32_t C, const Bm3dParameters& p,
                 const Bm3dFrame& frame, double* out);
void bm3dDenoiseWith(const bm3dkernels::KernelSet& kernels, const double* image, int32_t M, int32_t N, int32_t C,
                     const Bm3dParameters& p, const Bm3dFrame& frame, double* out);

}  // namespace nlstack

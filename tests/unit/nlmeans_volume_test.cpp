// nlmeans over boxes in three dimensions through the embedded host:
// bit-for-bit agreement with the literal oracle (NaN, Inf, thin volumes,
// radii past the volume, per-axis radii, masks, sigma maps, Rician noise,
// several tiles in every axis) at every vector level and several thread
// counts; the 2-D kernels' bits kept where both paths apply (their errors
// are in nlmeans_test.cpp's table).
#include <cmath>
#include <string>
#include <vector>

#include "random_images.h"
#include "runtime/parallel.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_nlmeans_volume.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDoubleOfDimensions;
using embedded::makeLogicalOfDimensions;
using embedded::makeRow;
using embedded::makeString;

class NlmeansVolumeTest : public HostTest {};

enum class Mask { None, Random, Corner };  // Corner: a few rows of the first slices, whole tiles outside

// The rows are filled by position and the last four fields have defaults, so a row that sets only
// rician must spell out volume, map and mask before it.
struct Case {
  int32_t M, N, S, C;
  // Radii along rows, columns and slices. In the rows with volume = false the third is 0: the
  // oracle still receives it, while moduleOf passes only the first two.
  int32_t pr[3], ws[3];
  Values values;
  double sigma, h;  // h = 0: the default, 0.7 sigma of each voxel
  // False passes the array as an M x N x C image without the 'Volume' option; S has to be 1 then.
  bool volume = true;
  bool map = false;
  Mask mask = Mask::None;
  bool rician = false;
};

// Tiles are 64 x 16 x 8 voxels (64 x 32 for one slice).
const Case kCases[] = {
    {9, 7, 5, 1, {1, 1, 1}, {2, 2, 2}, Values::Smooth, 0.1, 0.06},
    {70, 18, 9, 1, {1, 1, 1}, {2, 1, 1}, Values::Special, 0.3, 0.3},
    {12, 11, 1, 1, {1, 1, 1}, {3, 3, 2}, Values::Ties, 0.5, 0.4},
    {10, 9, 2, 3, {1, 1, 1}, {2, 2, 1}, Values::Wide, 0.2, 0.5},
    {6, 5, 4, 2, {2, 1, 0}, {9, 8, 7}, Values::Smooth, 0.05, 0.03},
    {40, 20, 6, 1, {2, 2, 0}, {3, 3, 2}, Values::Special, 0.4, 0.3},
    {33, 17, 9, 1, {1, 1, 1}, {2, 2, 1}, Values::Smooth, 0.2, 0.0, true, false, Mask::None, true},
    {14, 13, 10, 1, {1, 0, 1}, {1, 2, 2}, Values::Special, 0.3, 0.0, true, true, Mask::Random, true},
    {67, 17, 9, 2, {1, 1, 1}, {1, 2, 1}, Values::Special, 0.5, 0.4, true, false, Mask::Random},
    {40, 20, 10, 1, {1, 1, 1}, {1, 1, 1}, Values::Ties, 0.5, 0.4, true, true, Mask::Corner},
    {70, 33, 1, 1, {2, 2, 0}, {3, 3, 0}, Values::Smooth, 0.1, 0.0, false, true},
    {66, 35, 1, 1, {1, 2, 0}, {3, 1, 0}, Values::Ties, 0.5, 0.6, false},
    {20, 30, 1, 3, {1, 1, 0}, {2, 2, 0}, Values::Special, 0.2, 0.0, false, false, Mask::Random, true},
};

// Labels a failure with its case. The three radii are run together, so {2, 1, 0} reads as 210.
std::string nameOf(const Case& k) {
  return std::to_string(k.M) + " x " + std::to_string(k.N) + " x " + std::to_string(k.S) + " x " +
         std::to_string(k.C) + ", pr " + std::to_string(k.pr[0]) + std::to_string(k.pr[1]) + std::to_string(k.pr[2]) +
         ", ws " + std::to_string(k.ws[0]) + std::to_string(k.ws[1]) + std::to_string(k.ws[2]) +
         (k.map ? ", map" : "") + (k.mask != Mask::None ? ", mask" : "") + (k.rician ? ", rician" : "");
}

// The sigma holds either one value or one per voxel, and an empty mask means that none is passed.
// Mask values are doubles of 0 or 1, converted separately for the oracle and the module.
struct Inputs {
  std::vector<double> image, sigma, mask;
};

// The map and the mask draw from seeds 100 and 200 above the image's. With the 13 cases numbered
// from 11, the three ranges 11 to 23, 111 to 123 and 211 to 223 never meet, so the arrays do not
// repeat one another's sequence.
Inputs inputsOf(const Case& k, uint64_t seed) {
  // Leaves out the channels: the map and the mask have one value per voxel, shared by all its
  // channels.
  const std::size_t voxels = std::size_t(k.M) * k.N * k.S;
  Inputs in;
  in.image = randomValues(voxels * k.C, k.values, seed);
  if (k.map) {
    in.sigma = randomValues(voxels, Values::Ties, seed + 100);
    // The added 0.5 keeps the map away from zero, which the module refuses: a drawn 0 with a sigma
    // of 0.3 gives 0.15.
    for (double& s : in.sigma) s = k.sigma * (0.5 + s);
  } else {
    in.sigma = {k.sigma};
  }
  if (k.mask == Mask::Random) {
    in.mask = randomValues(voxels, Values::Ties, seed + 200);
    for (double& m : in.mask) m = m > 0.5 ? 1.0 : 0.0;
  } else if (k.mask == Mask::Corner) {
    // Marks 4 x 5 x 3 = 60 voxels. In the 40 x 20 x 10 case that uses it, they all lie in the
    // first of four tiles, so the other three have nothing to denoise.
    in.mask.assign(voxels, 0.0);
    for (int32_t s = 0; s < 3; ++s)
      for (int32_t c = 0; c < 5; ++c)
        for (int32_t r = 0; r < 4; ++r) in.mask[r + c * k.M + s * k.M * k.N] = 1.0;
  }
  return in;
}

std::vector<double> oracleOf(const Case& k, const Inputs& in) {
  // Kept in a local because the call below holds only a pointer to it, which must stay valid until
  // the oracle returns.
  std::vector<unsigned char> mask(in.mask.begin(), in.mask.end());
  // A null pointer stands for no map or no mask. The single sigma must not go in as a map, as
  // in.sigma then holds one element and not one per voxel.
  const oracle::VolumeCall call{k.M, k.N, k.S, k.C, {k.pr[0], k.pr[1], k.pr[2]}, {k.ws[0], k.ws[1], k.ws[2]},
                                k.sigma, k.map ? in.sigma.data() : nullptr, k.h, mask.empty() ? nullptr : mask.data(),
                                k.rician};
  std::vector<double> out(in.image.size());
  oracle::nlmeansVolume(in.image.data(), call, out.data());
  return out;
}

std::vector<double> moduleOf(const Case& k, const Inputs& in) {
  const std::size_t M = k.M, N = k.N, S = k.S;
  std::vector<std::size_t> dims = k.volume ? std::vector<std::size_t>{M, N, S, std::size_t(k.C)}
                                           : std::vector<std::size_t>{M, N, std::size_t(k.C)};
  // The shape for the map and the mask, without the channel dimension that dims carries.
  const std::vector<std::size_t> voxels = k.volume ? std::vector<std::size_t>{M, N, S} : std::vector<std::size_t>{M, N};
  std::vector<const mxArray*> inputs = {makeDoubleOfDimensions(dims, in.image),
                                        k.map ? makeDoubleOfDimensions(voxels, in.sigma) : makeRow(in.sigma)};
  const int axes = k.volume ? 3 : 2;
  // The braces hold two pointers, which make a row from the range between them: {1, 2, 0} with two
  // axes becomes the row 1, 2.
  inputs.insert(inputs.end(), {makeString("PatchRadius"), makeRow({k.pr, k.pr + axes}), makeString("SearchRadius"),
                               makeRow({k.ws, k.ws + axes})});
  if (k.volume) inputs.insert(inputs.end(), {makeString("Volume"), embedded::makeLogical(true)});
  // An h of 0 would be refused, so it is left out and the module falls back on its default, which
  // the oracle applies when it sees 0.
  if (k.h > 0) inputs.insert(inputs.end(), {makeString("h"), makeRow({k.h})});
  if (!in.mask.empty()) inputs.insert(inputs.end(), {makeString("mask"), makeLogicalOfDimensions(voxels, in.mask)});
  if (k.rician) inputs.insert(inputs.end(), {makeString("Noise"), makeString("Rician")});
  const auto result = callEntry(nlmeansEntry, 1, inputs);
  EXPECT_FALSE(result.failed) << result.message;
  if (result.failed) return {};
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  // By now dims has lost its trailing ones, as the host's arrays do: {9, 7, 5, 1} became {9, 7,
  // 5}, and {12, 11, 1, 1} became {12, 11}.
  EXPECT_EQ(embedded::arrayDimensions(result.outputs[0]), dims);
  return embedded::arrayValues(result.outputs[0]);
}

TEST_F(NlmeansVolumeTest, AgreesWithTheLiteralStageBitForBitAtEveryLevelAndThreadCount) {
  // Lets even the smallest volumes be split among threads; the old value is put back after the
  // loop.
  const double previous = setMinimumWorkPerThread(0);
  uint64_t seed = 11;
  for (const Case& k : kCases) {
    const Inputs in = inputsOf(k, seed++);
    const std::vector<double> expected = oracleOf(k, in);
    atEveryLevelAndThreadCount(nameOf(k), [&] { EXPECT_SAME_BITS(expected, moduleOf(k, in)); });
  }
  setMinimumWorkPerThread(previous);
}

// The 3-D path with no third axis (a radius per axis, or a sigma map of one
// value) gives the 2-D kernels' bits; a volume of one slice with radius 0 in
// it too.
TEST_F(NlmeansVolumeTest, KeepsThe2DBitsWhereBothPathsApply) {
  struct Flat {
    int32_t M, N, C, pr, ws;
    Values values;
  };
  const Flat kFlat[] = {{70, 35, 1, 2, 3, Values::Special}, {13, 40, 3, 1, 4, Values::Ties},
                        {9, 7, 2, 3, 9, Values::Wide}};
  uint64_t seed = 40;
  for (const Flat& f : kFlat)
    for (const TestLevel& level : testLevels()) {
      SCOPED_TRACE(std::to_string(f.M) + " x " + std::to_string(f.N) + " x " + std::to_string(f.C) + ", " +
                   level.name());
      ScopedLevel scoped(level);
      // The seed advances with each level, so levels see different images. That is fine here
      // because the calls compared with each other share one level and one image.
      const std::vector<double> image = randomValues(std::size_t(f.M) * f.N * f.C, f.values, seed++);
      // h given: the 2-D path chooses any setting left out.
      auto run = [&](const mxArray* sigma, std::vector<const mxArray*> options) {
        std::vector<const mxArray*> inputs = {
            makeDoubleOfDimensions({std::size_t(f.M), std::size_t(f.N), std::size_t(f.C)}, image), sigma,
            makeString("h"), makeRow({0.2})};
        inputs.insert(inputs.end(), options.begin(), options.end());
        const auto result = callEntry(nlmeansEntry, 1, inputs);
        EXPECT_FALSE(result.failed) << result.message;
        return result.failed ? std::vector<double>{} : embedded::arrayValues(result.outputs[0]);
      };
      const double pr = f.pr, ws = f.ws;
      // The reference: one value for each radius and a single sigma, which takes the 2-D path. The
      // calls below change only the form of the arguments, not their meaning.
      const std::vector<double> flat = run(makeRow({0.3}), {makeString("PatchRadius"), makeRow({pr}),
                                                           makeString("SearchRadius"), makeRow({ws})});
      EXPECT_SAME_BITS(flat, run(makeRow({0.3}), {makeString("PatchRadius"), makeRow({pr, pr}),
                                                  makeString("SearchRadius"), makeRow({ws, ws})}));
      // The same 0.3 for each pixel, so the map says what the single sigma says and only the path
      // differs.
      const std::vector<double> map(std::size_t(f.M) * f.N, 0.3);
      EXPECT_SAME_BITS(flat, run(makeDoubleOfDimensions({std::size_t(f.M), std::size_t(f.N)}, map),
                                 {makeString("PatchRadius"), makeRow({pr}), makeString("SearchRadius"), makeRow({ws})}));
      // Only for one channel: with 'Volume' the third dimension counts slices, and the 13 x 40 x 3
      // image would turn from three channels into three slices.
      if (f.C == 1)
        EXPECT_SAME_BITS(flat, run(makeRow({0.3}), {makeString("Volume"), embedded::makeLogical(true),
                                                    makeString("PatchRadius"), makeRow({pr, pr, 0}),
                                                    makeString("SearchRadius"), makeRow({ws, ws, 0})}));
      // Comes last because the host arrays of this round are no longer needed; the results
      // compared above are plain vectors.
      embedded::resetHost();
    }
}


}  // namespace
}  // namespace nlstack::testing

// Every vector kernel meets each special value (NaN with payloads, infinities,
// huge, tiny and subnormal values, -0) in every lane of the widest vector:
// one value at a time, at offsets 0 .. 7 of a vector's pixels (or, where the
// lanes run over kernels, of its kernels), on every vector level, agreeing
// bit for bit with the literal stages. Random images rarely put a given value
// in a given lane; a lane whose blend or mask is wrong only shows there.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bm3d/bm3d_options.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_bm3d.h"
#include "tests/oracle/literal_filtergrad.h"
#include "tests/oracle/literal_matching.h"
#include "tests/oracle/literal_nlmeans.h"
#include "tests/oracle/literal_stackconv.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeRow;
using embedded::makeString;

double withBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

const double kSpecials[] = {withBits(0x7ff8000000000001ull), withBits(0xfff80000deadbeefull),
                            withBits(0x7ff4000000000000ull),  // signalling
                            INFINITY, -INFINITY, 1e300, -1e300, 1e155, 1e-300, 4.9e-324, -0.0};
constexpr int kLanes = 8;  // the widest vector: 8 doubles (AVX-512), the float kernels' 8 lanes too

// Smooth, distinct values: distances between patches differ, so a special
// value's effect on any lane shows in the tables.
std::vector<double> smooth(std::size_t count) {
  std::vector<double> v(count);
  for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<double>((i * 37) % 23) * 0.125 - 1.0;
  return v;
}
std::vector<double> nearStack(int32_t M, int32_t N, int32_t L) {
  const int64_t MN = int64_t{M} * N;
  std::vector<double> v(static_cast<std::size_t>(MN * L));
  for (int64_t l = 0; l < L; ++l)
    for (int64_t p = 0; p < MN; ++p) v[static_cast<std::size_t>(p + l * MN)] = static_cast<double>((p + 3 * l) % MN);
  return v;
}

struct Call {
  embedded::EntryFunction entry;
  int nlhs;
  std::vector<const mxArray*> inputs;
  std::vector<std::vector<double>> expected;  // each output's values
};

struct Probe {
  const char* what;
  // The call with `value` at lane `lane`, and what the literal stages give.
  std::function<Call(double value, int lane)> make;
};

Call matchingCall(int32_t M, int32_t N, int32_t row, int32_t col, double value, bool nearest, bool steered,
                  bool inOrientation, int32_t pr = 1, int32_t pk = 1) {
  const int32_t pc = pr, ws = 2, P = (2 * pr + 1) * (2 * pc + 1), K = 2 * pk + 1;
  const std::size_t MN = std::size_t(M) * N;
  std::vector<double> image = smooth(MN), orientation(MN, 0.7);
  (inOrientation ? orientation : image)[std::size_t(row) + std::size_t(col) * M] = value;
  std::vector<double> patches(P * MN), table(K * MN), row_(K), distances(K * MN);
  if (steered) oracle::sampleSteeredPatches(image.data(), M, N, orientation.data(), pr, pc, patches.data());
  else oracle::extractPatches(image.data(), M, N, pr, pc, P, patches.data());
  if (nearest) oracle::searchNearest(patches.data(), P, M, N, ws, K, table.data(), distances.data());
  else oracle::searchNeighbours(patches.data(), P, M, N, ws, K, table.data(), row_.data(), distances.data());
  std::vector<const mxArray*> inputs = {makeDouble(M, N, image), makeRow({double(pr), double(pc), double(pk)})};
  if (steered) inputs.push_back(makeDouble(M, N, orientation));
  inputs.push_back(makeRow({double(ws)}));
  if (nearest) inputs.insert(inputs.end(), {makeString("Selection"), makeString("nearest")});
  return {steered ? tiltseekEntry : peerseekEntry, 3, inputs, {table, patches, distances}};
}

// Gather and filter gradient over a 21 x 5 image, filter 3 x 3 x 3.
constexpr int32_t kM = 21, kN = 5, kL = 3, kKl = 27;
const double kFilterSize[3] = {3, 3, 3};

Call gatherCall(int32_t B, double value, int lane, bool inBank) {
  const int64_t MN = int64_t{kM} * kN;
  std::vector<double> image = smooth(MN), bank = smooth(kKl * B), stack = nearStack(kM, kN, kL);
  if (inBank) bank[std::size_t(13 + kKl * lane)] = value;  // kernel `lane`, its centre tap
  else image[std::size_t(lane + kM)] = value;              // column 1, row `lane`
  std::vector<double> out(std::size_t(MN * B));
  oracle::stackConvolve(image.data(), kM, kN, bank.data(), B, kFilterSize, stack.data(), out.data());
  return {stackgatherEntry, 1,
          {makeDouble(kM, kN, image), makeDouble(kKl, B, bank), makeRow({double(B)}), makeRow({3, 3, 3}),
           makeDouble(MN, kL, stack)},
          {out}};
}

Call scatterCall(int32_t B, double value, int lane, bool inBank) {
  const int64_t MN = int64_t{kM} * kN;
  std::vector<double> images = smooth(MN * B), bank = smooth(kKl * B), stack = nearStack(kM, kN, kL);
  if (inBank) bank[std::size_t(13 + kKl * lane)] = value;  // kernel `lane`, its centre tap
  else images[std::size_t(lane + kM)] = value;
  std::vector<double> out(std::size_t(MN * B), 0.0);
  oracle::stackConvolveAdjoint(images.data(), bank.data(), B, kFilterSize, kM, kN, stack.data(), out.data());
  return {stackscatterEntry, 1,
          {makeDouble(MN, B, images), makeDouble(kKl, B, bank), makeRow({double(B)}), makeRow({3, 3, 3}),
           makeRow({double(kM), double(kN)}), makeDouble(MN, kL, stack)},
          {out}};
}

Call filterGradCall(int32_t B, double value, int lane, bool inImages) {
  const int64_t MN = int64_t{kM} * kN;
  std::vector<double> image = smooth(MN), images = smooth(MN * B), stack = nearStack(kM, kN, kL);
  if (inImages) images[std::size_t(7 + MN * lane)] = value;  // kernel `lane`'s column
  else image[std::size_t(lane + kM)] = value;
  std::vector<double> out(std::size_t(kKl * B), 0.0);
  oracle::stackFilterGrad(image.data(), kM, kN, images.data(), B, kFilterSize, stack.data(), out.data());
  return {stackfiltergradEntry, 1,
          {makeDouble(kM, kN, image), makeDouble(MN, B, images), makeRow({double(B)}), makeRow({3, 3, 3}),
           makeDouble(MN, kL, stack)},
          {out}};
}

Call nlmeansCall(double value, int lane, int32_t K) {
  std::vector<double> image = smooth(std::size_t(kM) * kN);
  image[std::size_t(lane + 2 * kM)] = value;
  std::vector<double> out(image.size());
  oracle::nlmeans(image.data(), kM, kN, 1, 1, 2, 0.3, 0.25, K, out.data());
  std::vector<const mxArray*> inputs = {makeDouble(kM, kN, image), makeRow({0.3}), makeString("PatchRadius"),
                                        makeRow({1}), makeString("SearchRadius"), makeRow({2}), makeString("h"),
                                        makeRow({0.25})};
  if (K > 0) inputs.insert(inputs.end(), {makeString("K"), makeRow({double(K)})});
  return {nlmeansEntry, 1, inputs, {out}};
}

// Blocks of 4 every 2 pixels, candidates within 2: a value in any row of a
// column meets every lane of the distances and transforms.
Call bm3dCall(int32_t C, double value, int lane) {
  const int32_t M = 14, N = 9;
  std::vector<double> image = smooth(std::size_t(M) * N * C);
  for (double& v : image) v = v * 0.05 + 0.5;
  image[std::size_t(lane + 4 + 5 * M)] = value;
  Bm3dParameters p;
  defaultBm3dParameters(0.1, C, &p);
  oracle::Bm3dSettings s{};
  s.sigma = 0.1;
  s.wienerStage = true;
  s.opponent = C == 3;
  s.hard = {4, 2, 2, 8, p.hard.threshold, p.hard.lambda};
  s.wiener = {4, 2, 2, 8, p.wiener.threshold, 0.0};
  s.frame[2] = M;
  s.frame[3] = N;
  std::vector<double> out(image.size());
  oracle::bm3d(image.data(), M, N, C, s, out.data());
  const mxArray* in = C == 1 ? makeDouble(M, N, image)
                             : embedded::makeDoubleOfDimensions({std::size_t(M), std::size_t(N), std::size_t(C)}, image);
  return {bm3dEntry, 1,
          {in, makeRow({0.1}), makeString("BlockSize"), makeRow({4}), makeString("Step"), makeRow({2}),
           makeString("SearchRadius"), makeRow({2}), makeString("GroupSize"), makeRow({8})},
          {out}};
}

const Probe kProbes[] = {
    // The shift search needs a tile of the widest level's rows (128): rows 32 + lane.
    {"peerseek, shift search", [](double v, int lane) { return matchingCall(130, 12, 32 + lane, 5, v, false, false, false); }},
    // Patches large against the window: the shift search mirrors its tiles.
    {"peerseek, mirrored shift search",
     [](double v, int lane) { return matchingCall(130, 16, 40 + lane, 7, v, false, false, false, 3); }},
    {"peerseek, general search", [](double v, int lane) { return matchingCall(21, 6, lane, 2, v, false, false, false); }},
    {"peerseek, nearest", [](double v, int lane) { return matchingCall(21, 6, lane + 3, 2, v, true, false, false); }},
    {"tiltseek, image", [](double v, int lane) { return matchingCall(21, 6, lane, 2, v, false, true, false); }},
    {"tiltseek, orientation", [](double v, int lane) { return matchingCall(21, 6, lane, 3, v, false, true, true); }},
    {"stackgather, pixel lanes", [](double v, int lane) { return gatherCall(1, v, lane, false); }},
    {"stackgather, kernel lanes", [](double v, int lane) { return gatherCall(16, v, lane, true); }},
    {"stackscatter, pixel lanes", [](double v, int lane) { return scatterCall(1, v, lane, false); }},
    {"stackscatter, kernel lanes", [](double v, int lane) { return scatterCall(16, v, lane, true); }},
    {"stackfiltergrad, pixel lanes", [](double v, int lane) { return filterGradCall(1, v, lane, false); }},
    {"stackfiltergrad, kernel lanes", [](double v, int lane) { return filterGradCall(16, v, lane, true); }},
    {"nlmeans, window", [](double v, int lane) { return nlmeansCall(v, lane, 0); }},
    {"nlmeans, nearest", [](double v, int lane) { return nlmeansCall(v, lane, 3); }},
    {"bm3d, grey", [](double v, int lane) { return bm3dCall(1, v, lane); }},
    {"bm3d, opponent colours", [](double v, int lane) { return bm3dCall(3, v, lane); }},
};

class SpecialLanesTest : public HostTest {};

TEST_F(SpecialLanesTest, EverySpecialValueInEveryLaneAgreesWithTheLiteralStages) {
  for (const Probe& probe : kProbes)
    for (const double value : kSpecials)
      for (int lane = 0; lane < kLanes; ++lane) {
        embedded::resetHost();
        const Call call = probe.make(value, lane);
        for (const TestLevel& level : testLevels()) {
          if (level.simd == SimdLevel::Portable) continue;  // no lanes
          char text[48];
          std::snprintf(text, sizeof text, "%.17g (bits %016llx)", value, static_cast<unsigned long long>(bitsOf(value)));
          SCOPED_TRACE(std::string(probe.what) + ", value " + text + ", lane " + std::to_string(lane) + ", " +
                       level.name());
          ScopedLevel scoped(level);
          const embedded::CallResult result = callEntry(call.entry, call.nlhs, call.inputs);
          ASSERT_FALSE(result.failed) << result.message;
          for (std::size_t o = 0; o < call.expected.size(); ++o)
            EXPECT_SAME_BITS(call.expected[o], embedded::arrayValues(result.outputs[o]));
        }
      }
}

}  // namespace
}  // namespace nlstack::testing

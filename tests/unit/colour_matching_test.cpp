// Colour matching: an M x N x C image is matched on patches that hold
// channel 0's block, then channel 1's, and so on, so the distance sums the
// channels in that order. Both modules, both selections and the table alone
// agree bit for bit with the literal stages over those patches, on every
// vector level (AVX-512 emulated too) and on 1, 2, 3 and 8 threads.
#include <string>

#include "random_images.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_matching.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::CallResult;
using embedded::makeDouble;
using embedded::makeDoubleOfDimensions;
using embedded::makeRow;
using embedded::makeString;

struct Case {
  int M, N, C;
  int pr, pc, pk, ws;
  Values values;
};

// Two to sixteen channels; stripes and the pixel-by-pixel scan for nearest,
// the general kernels and windows past the image for first fit.
const Case kCases[] = {
    {30, 20, 3, 1, 1, 4, 3, Values::Ties},    {13, 9, 2, 1, 0, 3, 2, Values::Special},
    {150, 40, 3, 1, 1, 5, 2, Values::Ties},   {7, 6, 16, 0, 1, 2, 9, Values::Smooth},
    {24, 17, 4, 2, 1, 10, 3, Values::Wide},   {1, 12, 3, 1, 1, 2, 2, Values::Ties},
};

class ColourMatchingTest : public HostTest {};

TEST_F(ColourMatchingTest, ColourPatchesMatchLiteralStages) {
  uint64_t seed = 900;
  for (const bool steered : {false, true}) {
    for (const Case& t : kCases) {
      SCOPED_TRACE(::testing::Message() << (steered ? "tiltseek " : "peerseek ") << t.M << " x " << t.N << " x "
                                        << t.C << ", fs " << t.pr << " " << t.pc << " " << t.pk << ", ws " << t.ws);
      const std::size_t MN = static_cast<std::size_t>(t.M) * t.N;
      const auto image = randomValues(MN * t.C, t.values, seed++);
      std::vector<double> orientation(MN);
      for (std::size_t i = 0; i < MN; ++i) orientation[i] = 0.2 + 0.07 * static_cast<double>(i % 17);
      // The literal colour patches: each channel's, one after the other.
      const int32_t K = 2 * t.pk + 1, channelP = (2 * t.pr + 1) * (2 * t.pc + 1), P = t.C * channelP;
      std::vector<double> patches(P * MN), channel(channelP * MN);
      for (int ch = 0; ch < t.C; ++ch) {
        const double* plane = image.data() + ch * MN;
        if (steered) oracle::sampleSteeredPatches(plane, t.M, t.N, orientation.data(), t.pr, t.pc, channel.data());
        else oracle::extractPatches(plane, t.M, t.N, t.pr, t.pc, channelP, channel.data());
        for (std::size_t pix = 0; pix < MN; ++pix)
          for (int e = 0; e < channelP; ++e) patches[pix * P + ch * channelP + e] = channel[pix * channelP + e];
      }
      for (const bool nearest : {false, true}) {
        SCOPED_TRACE(nearest ? "nearest" : "first fit");
        std::vector<double> table(K * MN), distances(K * MN), row(K);
        if (nearest) oracle::searchNearest(patches.data(), P, t.M, t.N, t.ws, K, table.data(), distances.data());
        else oracle::searchNeighbours(patches.data(), P, t.M, t.N, t.ws, K, table.data(), row.data(), distances.data());
        for (const TestLevel& level : testLevels()) {
          for (int threads : {1, 2, 3, 8}) {
            ScopedLevel selected(level);
            ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
            SCOPED_TRACE(level.name() + ", " + std::to_string(threads) + " threads");
            embedded::resetHost();
            std::vector<const mxArray*> inputs{
                makeDoubleOfDimensions({std::size_t(t.M), std::size_t(t.N), std::size_t(t.C)}, image),
                makeRow({double(t.pr), double(t.pc), double(t.pk)})};
            if (steered) inputs.push_back(makeDouble(t.M, t.N, orientation));
            inputs.push_back(makeRow({double(t.ws)}));
            if (nearest) {
              inputs.push_back(makeString("Selection"));
              inputs.push_back(makeString("nearest"));
            }
            // Three outputs on odd thread counts, the table alone on even ones.
            const int outputs = threads % 2 == 1 ? 3 : 1;
            const CallResult result = callEntry(steered ? tiltseekEntry : peerseekEntry, outputs, inputs);
            ASSERT_FALSE(result.failed) << result.message;
            EXPECT_SAME_BITS(table, embedded::arrayValues(result.outputs[0]));
            if (outputs == 3) {
              EXPECT_SAME_BITS(patches, embedded::arrayValues(result.outputs[1]));
              EXPECT_SAME_BITS(distances, embedded::arrayValues(result.outputs[2]));
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace nlstack::testing

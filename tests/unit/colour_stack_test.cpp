// stackgather and stackfiltergrad on an M x N x C image: every channel is
// filtered with the one stack and bank, the output's columns c*B .. c*B+B-1
// hold channel c, and the filter gradient is the channels' gradients summed
// channel 0 first; bit for bit against the literal stages on every vector
// level (AVX-512 emulated too) and on 1, 3 and 8 threads.
#include <string>

#include "random_images.h"
#include "simd_levels.h"
#include "test_support.h"
#include "tests/oracle/literal_filtergrad.h"
#include "tests/oracle/literal_stackconv.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeDoubleOfDimensions;
using embedded::makeRow;

class ColourStackTest : public HostTest {};

// For each case the literal stages build the expected output and gradient once, channel by
// channel; each level and thread count then runs both modules on the same inputs and is compared
// with those results.
TEST_F(ColourStackTest, ChannelsAreFilteredAlikeAndGradientsSummedInOrder) {
  struct Case {
    int M, N, C, B;
    double fs[3];
  };
  const Case cases[] = {{9, 7, 3, 2, {3, 3, 3}}, {40, 33, 2, 3, {3, 1, 3}}, {5, 6, 16, 1, {1, 3, 1}}};
  uint64_t seed = 70;
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << t.M << " x " << t.N << " x " << t.C << ", B " << t.B);
    const int64_t MN = int64_t{t.M} * t.N;
    const int L = static_cast<int>(t.fs[2]);
    // Rows of the bank, one column per filter: with fs {3, 1, 3}, Kl is 3 * 1 * 3 = 9.
    const int Kl = static_cast<int>(t.fs[0] * t.fs[1]) * L;
    const auto image = randomValues(MN * t.C, Values::Ties, seed++);
    const auto bank = randomValues(int64_t{Kl} * t.B, Values::Wide, seed++);
    const auto y = randomValues(MN * t.B * t.C, Values::Smooth, seed++);
    std::vector<double> stack(MN * L);
    // Zero-based pixel indices, kept below MN by the remainder. The i / MN term shifts each layer
    // by one; without it all layers would be equal, since i * 7919 repeats modulo MN. For 9 x 7, i
    // = 1 gives 44 and i = 64, the same pixel one layer on, gives 45.
    for (int64_t i = 0; i < MN * L; ++i) stack[i] = static_cast<double>((i * 7919 + i / MN) % MN);
    // The first layer is each pixel itself; with L = 1 this replaces the whole stack.
    for (int64_t pix = 0; pix < MN; ++pix) stack[pix] = static_cast<double>(pix);
    std::vector<double> filtered(MN * t.B * t.C), gradient(int64_t{Kl} * t.B), channelGradient(gradient.size());
    for (int c = 0; c < t.C; ++c) {
      oracle::stackConvolve(image.data() + c * MN, t.M, t.N, bank.data(), t.B, t.fs, stack.data(),
                            filtered.data() + c * MN * t.B);
      // Cleared so that nothing of the previous channel's gradient can carry into this one.
      std::fill(channelGradient.begin(), channelGradient.end(), 0.0);
      oracle::stackFilterGrad(image.data() + c * MN, t.M, t.N, y.data() + c * MN * t.B, t.B, t.fs, stack.data(),
                              channelGradient.data());
      // Whole channel gradients are added, from +0.0: rounding depends on the order, and a
      // channel's -0.0 becomes +0.0, which a comparison of bits tells apart.
      for (std::size_t i = 0; i < gradient.size(); ++i) gradient[i] = gradient[i] + channelGradient[i];
    }
    for (const TestLevel& level : testLevels()) {
      for (int threads : {1, 3, 8}) {
        ScopedLevel selected(level);
        ScopedEnv count("NLSTACK_THREADS", std::to_string(threads));
        SCOPED_TRACE(level.name() + ", " + std::to_string(threads) + " threads");
        embedded::resetHost();
        const mxArray* colour = makeDoubleOfDimensions({std::size_t(t.M), std::size_t(t.N), std::size_t(t.C)}, image);
        const mxArray* fs = makeRow({t.fs[0], t.fs[1], t.fs[2]});
        const mxArray* stackArray = makeDouble(MN, L, stack);
        const auto gathered = callEntry(stackgatherEntry, 1,
                                        {colour, makeDouble(Kl, t.B, bank), makeRow({double(t.B)}), fs, stackArray});
        ASSERT_FALSE(gathered.failed) << gathered.message;
        // The values are compared as one flat vector, so the shape needs its own check: 2 * 3 = 6
        // columns in the first case.
        EXPECT_EQ(embedded::arrayColumns(gathered.outputs[0]), std::size_t(t.B * t.C));
        EXPECT_SAME_BITS(filtered, embedded::arrayValues(gathered.outputs[0]));
        // y has B * C columns while B is passed alone; the gradient keeps the bank's Kl * B
        // values, whatever C is.
        const auto grad = callEntry(stackfiltergradEntry, 1,
                                    {colour, makeDouble(MN, t.B * t.C, y), makeRow({double(t.B)}), fs, stackArray});
        ASSERT_FALSE(grad.failed) << grad.message;
        EXPECT_SAME_BITS(gradient, embedded::arrayValues(grad.outputs[0]));
      }
    }
  }
}

}  // namespace
}  // namespace nlstack::testing

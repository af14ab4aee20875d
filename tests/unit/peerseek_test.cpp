#include "test_support.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeRow;

class PeerseekTest : public HostTest {};

TEST_F(PeerseekTest, WorkedExampleGivesPatchesAndTable) {
  std::vector<double> image(16);
  for (int i = 0; i < 16; ++i) image[i] = 2.0 * i;
  auto result = callEntry(peerseekEntry, 2, {makeDouble(4, 4, image), makeRow({1, 1, 4}), makeRow({1})});
  ASSERT_FALSE(result.failed) << result.message;
  const auto table = embedded::arrayValues(result.outputs[0]);
  const auto patches = embedded::arrayValues(result.outputs[1]);
  ASSERT_EQ(table.size(), 9u * 16u);
  ASSERT_EQ(patches.size(), 9u * 16u);
  const std::vector<double> pixel5(patches.begin() + 45, patches.begin() + 54);
  EXPECT_EQ(pixel5, (std::vector<double>{0, 8, 16, 2, 10, 18, 4, 12, 20}));
  const std::vector<double> pixel15(patches.begin() + 135, patches.begin() + 144);
  EXPECT_EQ(pixel15, (std::vector<double>{20, 28, 0, 22, 30, 0, 0, 0, 0}));
  const std::vector<double> column5(table.begin() + 45, table.begin() + 54);
  EXPECT_EQ(column5, (std::vector<double>{5, 6, 9, 10, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace nlstack::testing

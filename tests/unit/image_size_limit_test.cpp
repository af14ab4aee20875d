// The image element limit of the modules that take their size from the image:
// exactly 2^31-1 elements pass the check, 2^31 are refused. Nothing of that
// size is allocated: the arrays have dimensions but no elements, so a call
// that passes must fail later, at the creation of its 16 GiB output, without
// having read them (a read would fault).
#include <string>
#include <vector>

#include "test_support.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeRow;
using embedded::makeUnbackedDouble;

enum class Module { Peerseek, Tiltseek, Stackgather };

struct LimitCase {
  Module module;
  std::size_t rows, columns;
  const char* identifier;
  const char* message;
};

const char* const kOutOfMemory = "embedded:outOfMemory";
const char* const kTooLarge = "image has more than 2147483647 elements";
// 2^31-1 is prime: a tiltseek image of that many elements has 2^31-1 rows or
// columns, which its sampler refuses next.
const char* const kNotSteerable = "image: more than 2147483584 rows or columns cannot be sampled in single precision";

const LimitCase kCases[] = {
    {Module::Peerseek, 2147483647, 1, kOutOfMemory, nullptr},
    {Module::Peerseek, 1, 2147483647, kOutOfMemory, nullptr},
    {Module::Peerseek, 2147483648, 1, "nlstack:sizeOverflow", kTooLarge},
    {Module::Peerseek, 65536, 32768, "nlstack:sizeOverflow", kTooLarge},
    {Module::Tiltseek, 1, 2147483647, "nlstack:sizeOverflow", kNotSteerable},
    {Module::Tiltseek, 2147483648, 1, "nlstack:sizeOverflow", kTooLarge},
    {Module::Tiltseek, 32768, 65536, "nlstack:sizeOverflow", kTooLarge},
    {Module::Stackgather, 2147483647, 1, kOutOfMemory, nullptr},
    {Module::Stackgather, 1, 2147483647, kOutOfMemory, nullptr},
    {Module::Stackgather, 2147483648, 1, "nlstack:sizeOverflow", kTooLarge},
    {Module::Stackgather, 65536, 32768, "nlstack:sizeOverflow", kTooLarge},
};

embedded::CallResult call(const LimitCase& c) {
  const mxArray* image = makeUnbackedDouble(c.rows, c.columns);
  // Arrays read per pixel are as large as the image, and as empty.
  const mxArray* perPixel = makeUnbackedDouble(c.rows * c.columns, 1);
  switch (c.module) {
    case Module::Peerseek:
      return callEntry(peerseekEntry, 2, {image, makeRow({1, 1, 0}), makeRow({1})});
    case Module::Tiltseek:
      return callEntry(tiltseekEntry, 2, {image, makeRow({1, 1, 0}), perPixel, makeRow({1})});
    case Module::Stackgather:
      // No planes (a negative plane count): the stack's values, which a
      // call scans for out-of-range indices before it creates its output,
      // are not read.
      return callEntry(stackgatherEntry, 1, {image, makeRow({1}), makeRow({1}), makeRow({1, 1, -1}), perPixel});
  }
  return {};
}

class ImageSizeLimitTest : public HostTest {};

TEST_F(ImageSizeLimitTest, AcceptsExactly2To31Minus1Elements) {
  const char* names[] = {"peerseek", "tiltseek", "stackgather"};
  for (const LimitCase& c : kCases) {
    SCOPED_TRACE(std::string(names[static_cast<int>(c.module)]) + ", " + std::to_string(c.rows) + " x " +
                 std::to_string(c.columns));
    embedded::resetHost();
    const embedded::CallResult result = call(c);
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, c.identifier) << result.message;
    if (c.message != nullptr) {
      EXPECT_EQ(result.message, c.message);
    }
    // Refused: nothing was asked of the host. Accepted: the first output,
    // 2^31-1 elements, is what the host could not create.
    const std::vector<embedded::HostCall> core = embedded::coreHostCalls();
    if (std::string(c.identifier) != kOutOfMemory) {
      for (const embedded::HostCall& h : core) EXPECT_NE(h.op, embedded::HostOp::Create);
    } else {
      ASSERT_FALSE(core.empty());
      EXPECT_EQ(core.back().op, embedded::HostOp::Create);
      EXPECT_EQ(core.back().rows * core.back().columns, int64_t{2147483647});
    }
  }
}

}  // namespace
}  // namespace nlstack::testing

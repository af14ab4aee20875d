// stackscatter with arbitrary arguments; a call that succeeds must agree bit
// for bit with the literal stage.
#include "host/module_entries.h"
#include "tests/fuzz/argument_builder.h"
#include "tests/fuzz/conv_sizes.h"
#include "tests/oracle/literal_stackconv.h"

using namespace nlstack;
using namespace nlstack::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  HostSession session;
  ArgumentBuilder b(data, size);
  const int nrhs = b.count(6);
  const int nlhs = b.count(1);
  Built batch = b.array(1, 1, Fill::Parameter);
  Built filterSize = b.array(1, 3, Fill::Parameter);
  Built imageSize = b.array(1, 2, Fill::Parameter);
  const ConvSizes s(batch.values, filterSize.values);
  int64_t M = 0, N = 0;
  // Stays false when either element is missing or out of the 32-bit range; pixels is then 0 and
  // the images and stack are drawn with no rows.
  const bool sized = truncated(imageSize.values, 0, &M) && truncated(imageSize.values, 1, &N);
  // Multiplied in double and only for positive sides, so two negative sizes cannot pass for a
  // positive pixel count.
  const double pixels = sized && M > 0 && N > 0 ? double(M) * double(N) : 0;
  // naturalCount caps a huge count at 4097, just above the limit at which array() cuts the shape.
  Built images = b.array(naturalCount(pixels), s.kernels(), Fill::Pixel);
  Built bank = b.array(naturalCount(s.kernelLength()), s.kernels(), Fill::Pixel);
  Built stack = b.array(naturalCount(pixels), s.planes(), Fill::StackIndex, pixels);
  std::vector<Built> args = {images, bank, batch, filterSize, imageSize, stack};
  while (static_cast<int>(args.size()) < nrhs) args.push_back(b.array(1, 1, Fill::Parameter));
  args.resize(static_cast<std::size_t>(nrhs));

  const bool counted = nrhs == 6 && nlhs == 1;
  // The column loop runs N times even when M is 0.
  const double outerLoop = sized ? double(M > 0 ? M : 0) + double(N > 0 ? N : 0) : 0;
  // With M = -3 and N = 2147483600 the pixel work is 0, and the loop term alone takes the call
  // over the budget. Sizes that do not fit go on to the entry unmeasured.
  if (counted && s.inRange && sized && s.work(pixels) + outerLoop > kWorkBudget) return 0;
  b.chooseFastPath();
  const embedded::CallResult r = callAndCheck(stackscatterEntry, nlhs, 1, args, 6);
  if (r.failed || !counted) return 0;
  const int32_t B = static_cast<int32_t>(s.B);
  std::vector<double> expected(static_cast<std::size_t>(M * N * B), 0.0);
  // The adjoint starts from the zeros in expected, which has one M x N image for each of the B
  // kernels.
  oracle::stackConvolveAdjoint(images.values.data(), bank.values.data(), B, filterSize.values.data(),
                               static_cast<int32_t>(M), static_cast<int32_t>(N), stack.values.data(), expected.data());
  requireSameBits(expected, r.outputs[0], "stackscatter output");
  // planes() is 0 for a negative half-size, so a filter without planes expects no warning, even
  // from a stack full of bad indices.
  requireStackWarning(stack.values, M * N > 0 ? s.planes() * M * N : 0, M * N);
  return 0;
}

// stackgather with arbitrary arguments; a call that succeeds must agree bit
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
  const int nrhs = b.count(5);
  const int nlhs = b.count(1);
  const std::size_t rows = b.extent();
  const std::size_t columns = b.extent();
  // Batch and filter size are drawn ahead of the image, though the entry takes them later, because
  // the shapes of bank and stack follow from them.
  Built batch = b.array(1, 1, Fill::Parameter);
  Built filterSize = b.array(1, 3, Fill::Parameter);
  const ConvSizes s(batch.values, filterSize.values);
  Built image = b.array(rows, columns, Fill::Pixel);
  // Read back from the built array, since array() may have cut or reshaped it; the stack must
  // match the image as it is.
  const int64_t M = static_cast<int64_t>(embedded::arrayRows(image.array));
  const int64_t N = static_cast<int64_t>(embedded::arrayColumns(image.array));
  // A 3 x 3 x 3 filter with batch 2 gives a 27 x 2 bank, and a 4 x 5 image then takes a 20 x 3
  // stack.
  Built bank = b.array(naturalCount(s.kernelLength()), s.kernels(), Fill::Pixel);
  Built stack = b.array(M * N, s.planes(), Fill::StackIndex, double(M * N));
  std::vector<Built> args = {image, bank, batch, filterSize, stack};
  while (static_cast<int>(args.size()) < nrhs) args.push_back(b.array(1, 1, Fill::Parameter));
  args.resize(static_cast<std::size_t>(nrhs));

  const bool counted = nrhs == 5 && nlhs == 1;
  // That example costs 20 * (3 + 27 * 2) = 1140, far below the budget. Calls with a wrong count
  // skip this test, as they must be refused before computing.
  if (counted && s.inRange && s.work(double(M * N)) > kWorkBudget) return 0;
  b.chooseFastPath();
  const embedded::CallResult r = callAndCheck(stackgatherEntry, nlhs, 1, args, 5);
  if (r.failed || !counted) return 0;
  const int32_t B = static_cast<int32_t>(s.B);
  std::vector<double> expected(static_cast<std::size_t>(M * N * B), 0.0);
  oracle::stackConvolve(image.values.data(), static_cast<int32_t>(M), static_cast<int32_t>(N), bank.values.data(), B,
                        filterSize.values.data(), stack.values.data(), expected.data());
  requireSameBits(expected, r.outputs[0], "stackgather output");
  // Without pixels no stack value counts as read, so no warning is expected.
  requireStackWarning(stack.values, M * N > 0 ? s.planes() * M * N : 0, M * N);
  return 0;
}

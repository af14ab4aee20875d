// noise_sigma with arbitrary arguments; a call that succeeds must agree bit
// for bit with the literal estimate, one value per channel.
#include "host/module_entries.h"
#include "tests/fuzz/argument_builder.h"
#include "tests/oracle/literal_nlmeans_adapt.h"

using namespace nlstack;
using namespace nlstack::fuzz;

// The image comes first and further arguments are added until there are nrhs of them; the estimate
// is compared only for a real double image that isn't empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  HostSession session;
  ArgumentBuilder b(data, size);
  const int nrhs = b.count(1);
  const int nlhs = b.count(1);
  const std::size_t rows = b.extent();
  const std::size_t columns = b.extent();
  std::vector<Built> args = {b.image(rows, columns)};
  while (static_cast<int>(args.size()) < nrhs) args.push_back(b.array(1, 1, Fill::Parameter));
  // With nrhs at 0 the loop above adds nothing, and this drops the image, leaving args empty.
  args.resize(static_cast<std::size_t>(nrhs));

  b.chooseFastPath();
  const embedded::CallResult r = callAndCheck(noise_sigmaEntry, nlhs, nlhs <= 1 ? nlhs : 1, args, 1);
  // r.failed is tested before args[0] is touched, because args has no element when nrhs is 0.
  if (r.failed || nlhs == 0 || !realDouble(args[0].array) || args[0].values.empty()) return 0;
  const auto [M, N, C] = imageSize(args[0].array);
  const std::vector<double> expected = oracle::noiseSigma(args[0].values.data(), static_cast<int32_t>(M),
                                                          static_cast<int32_t>(N), static_cast<int32_t>(C));
  requireSameBits(expected, r.outputs[0], "noise sigma");
  return 0;
}

// peerseek with arbitrary arguments; a call that succeeds must agree bit for
// bit with the literal stages.
#include <cmath>

#include "host/module_entries.h"
#include "tests/fuzz/argument_builder.h"
#include "tests/oracle/literal_matching.h"

using namespace nlstack;
using namespace nlstack::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  HostSession session;
  ArgumentBuilder b(data, size);
  const int nrhs = b.count(3);
  // Inputs of odd length ask for the distances as well.
  const int nlhs = b.count(size % 2 == 1 ? 3 : 2);
  const std::size_t rows = b.extent();
  const std::size_t columns = b.extent();
  std::vector<Built> args;
  args.push_back(b.array(rows, columns, Fill::Pixel));
  args.push_back(b.array(1, 3, Fill::Parameter));
  args.push_back(b.array(1, 1, Fill::Parameter));
  while (static_cast<int>(args.size()) < nrhs) args.push_back(b.array(1, 1, Fill::Parameter));
  args.resize(static_cast<std::size_t>(nrhs));

  const bool counted = nrhs == 3 && nlhs >= 1 && nlhs <= 3;  // one output: the table alone
  int64_t pr = 0, pc = 0, pk = 0, ws = 0;
  const bool inRange = counted && truncated(args[1].values, 0, &pr) && truncated(args[1].values, 1, &pc) &&
                       truncated(args[1].values, 2, &pk) && truncated(args[2].values, 0, &ws);
  const int64_t M = counted ? static_cast<int64_t>(embedded::arrayRows(args[0].array)) : 0;
  const int64_t N = counted ? static_cast<int64_t>(embedded::arrayColumns(args[0].array)) : 0;
  const double P = std::fabs((2.0 * pc + 1) * (2.0 * pr + 1));
  const double K = std::fabs(2.0 * pk + 1);
  const double window = ws >= 0 ? (2.0 * ws + 1) * (2.0 * ws + 1) : 0;
  if (inRange && double(M) * double(N) * (P + window * (P + K)) + K > kWorkBudget) return 0;

  b.chooseFastPath();
  // A char array after the module's inputs opens its options: then only a
  // wrong output count is a count error, anything else an option's.
  const bool options = nrhs > 3 && args[3].array->shape.classId == embedded::ClassId::Char;
  const int outputs = counted || (options && nlhs >= 1 && nlhs <= 3) ? nlhs : 2;
  const embedded::CallResult r =
      callAndCheck(peerseekEntry, nlhs, outputs, args, options ? nrhs : 3);
  if (r.failed || !counted) return 0;
  const int32_t iM = static_cast<int32_t>(M), iN = static_cast<int32_t>(N);
  const int32_t iP = static_cast<int32_t>((2 * pc + 1) * (2 * pr + 1)), iK = static_cast<int32_t>(2 * pk + 1);
  std::vector<double> patches(static_cast<std::size_t>(iP * M * N)), table(static_cast<std::size_t>(iK * M * N));
  std::vector<double> distanceRow(static_cast<std::size_t>(iK)), distances(table.size());
  oracle::extractPatches(args[0].values.data(), iM, iN, static_cast<int32_t>(pr), static_cast<int32_t>(pc), iP,
                         patches.data());
  // The entry hands the search -1 for every negative radius.
  oracle::searchNeighbours(patches.data(), iP, iM, iN, ws < 0 ? -1 : static_cast<int32_t>(ws), iK, table.data(),
                           distanceRow.data(), distances.data());
  requireSameBits(table, r.outputs[0], "neighbour table");
  if (nlhs >= 2) requireSameBits(patches, r.outputs[1], "patch matrix");
  if (nlhs == 3) requireSameBits(distances, r.outputs[2], "distances");
  return 0;
}

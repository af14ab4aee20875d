// NLSTACK_SIMD selects the kernels every module call starts: the level it
// names, capped by the CPU; unset, empty or any other value (the names are
// lower case) leaves the CPU's best. Read from the dispatch record, so a call
// that runs other kernels than the named ones fails here even though its bits
// agree with every other level's.
#include <string>
#include <vector>

#include "runtime/dispatch_record.h"
#include "runtime/simd_level.h"
#include "test_support.h"

namespace nlstack::testing {
namespace {

using embedded::callEntry;
using embedded::makeDouble;
using embedded::makeRow;
using embedded::makeString;

struct Setting {
  const char* value;  // nullptr: unset
  bool names;         // whether the value names a level
  // Read only when names is true, since expectedLevel() tests names first. The rows that name no
  // level hold Portable here merely to fill the field.
  SimdLevel named;
};

// The rows with names false differ from a valid name by case, by a trailing blank or by being cut
// short, so a parser that trims, folds case or matches prefixes would fail on them wherever the
// CPU's best is not the level it picked. The nullptr and "" rows expect the same level but reach
// the module differently: the variable is absent in one and empty in the other.
const Setting kSettings[] = {
    {nullptr, false, SimdLevel::Portable},  {"", false, SimdLevel::Portable},
    {"portable", true, SimdLevel::Portable}, {"avx2", true, SimdLevel::Avx2},
    {"avx512", true, SimdLevel::Avx512},     {"AVX2", false, SimdLevel::Portable},
    {"avx", false, SimdLevel::Portable},     {"avx2 ", false, SimdLevel::Portable},
    {"sse4", false, SimdLevel::Portable},
};

// The lower of the named level and the CPU's, which relies on SimdLevel being ordered from
// portable up. On an AVX2 machine "avx512" gives Avx2, because 2 < 1 is false, "portable" gives
// Portable, and "AVX2" names nothing and gives the CPU's own level.
SimdLevel expectedLevel(const Setting& s) {
  const SimdLevel cpu = cpuSimdLevel();
  return s.names && s.named < cpu ? s.named : cpu;
}

// What one call left in the record: -1 for a site that started nothing.
using Record = std::vector<int>;
// Entry i belongs to the site whose enum value is i, the same layout only() builds, so the two
// compare with a plain ==.
Record currentRecord() {
  Record record;
  for (int site = 0; site < kDispatchSites; ++site) {
    // Left uninitialised on purpose of the query below: the conditional reads it only after
    // lastDispatch() has returned true, and a false return records -1 without touching it.
    SimdLevel level;
    record.push_back(lastDispatch(static_cast<DispatchSite>(site), &level) ? static_cast<int>(level) : -1);
  }
  return record;
}
// Builds the full record, not just the listed sites. Comparing against it therefore fails both
// when a listed site ran at another level and when a site not listed started anything at all.
Record only(std::vector<std::pair<DispatchSite, SimdLevel>> sites) {
  // The parentheses matter: they give kDispatchSites entries of -1, where braces would list the
  // two numbers as elements.
  Record record(kDispatchSites, -1);
  for (const auto& [site, level] : sites) record[static_cast<int>(site)] = static_cast<int>(level);
  return record;
}

// Finite, repeatable values that jump about instead of rising. 7919 leaves 41 modulo 101, so the
// numerators run 0, 41, 82, 22 and so on. As 101 is prime, 101 successive entries are distinct
// before the sequence repeats, and all lie between 0 and 100/17, about 5.9.
std::vector<double> ramp(std::size_t count) {
  std::vector<double> v(count);
  for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<double>((i * 7919) % 101) / 17.0;
  return v;
}
// An MN x L index matrix stored by columns, in which every layer maps each pixel to itself,
// counting from zero. With MN = 120 and L = 3, element 125 is row 5 of the second column and holds
// 5. MN must not be zero when there are elements to fill.
std::vector<double> identityStack(int32_t MN, int32_t L) {
  std::vector<double> v(static_cast<std::size_t>(MN) * L);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % static_cast<std::size_t>(MN));
  return v;
}

// One row of the table: how to call a module and which sites it must start. Both members that
// depend on the run are plain function pointers, so their lambdas cannot capture anything.
struct ModuleCall {
  std::string what;
  embedded::EntryFunction entry;
  int nlhs;
  // Builds new arrays at each call. The table is initialised before the tests run, so holding a
  // function here delays making the arrays until the test has reset the host.
  std::vector<const mxArray*> (*inputs)();
  // The record the call leaves at level `level`.
  Record (*expected)(SimdLevel level);
};

// Large enough for every kernel path (a peerseek image at least a shift tile
// of AVX-512 high), small enough to run in milliseconds.
const ModuleCall kCalls[] = {
    {"peerseek, search from the image", peerseekEntry, 2,
     [] { return std::vector<const mxArray*>{makeDouble(130, 12, ramp(130 * 12)), makeRow({1, 1, 1}), makeRow({2})}; },
     [](SimdLevel level) { return only({{DispatchSite::ShiftSearch, level}}); }},
    {"peerseek, image below a tile", peerseekEntry, 2,
     [] { return std::vector<const mxArray*>{makeDouble(12, 9, ramp(12 * 9)), makeRow({1, 1, 1}), makeRow({2})}; },
     [](SimdLevel level) { return only({{DispatchSite::GeneralSearch, level}}); }},
    {"tiltseek", tiltseekEntry, 2,
     [] {
       // The orientation must match the image in size, 20 x 9; here it is 1.2 at every pixel.
       return std::vector<const mxArray*>{makeDouble(20, 9, ramp(20 * 9)), makeRow({1, 1, 1}),
                                          makeDouble(20, 9, std::vector<double>(20 * 9, 1.2)), makeRow({2})};
     },
     // The sampler has no AVX-512 kernel: AVX-512 CPUs run its AVX2 one.
     [](SimdLevel level) {
       // The lower of level and Avx2. At Avx512 the record holds 1 for the sampling and 2 for the
       // search; at the two lower levels both sites hold the same number.
       return only({{DispatchSite::SteeredSampling, level < SimdLevel::Avx2 ? level : SimdLevel::Avx2},
                    {DispatchSite::GeneralSearch, level}});
     }},
    {"stackgather, one kernel", stackgatherEntry, 1,
     [] {
       // The sizes depend on each other: 12 x 10 = 120 pixels give the stack its 120 rows, the
       // filter depth 3 gives its columns, and 3 x 3 x 3 = 27 is the length of a kernel's column
       // in the bank.
       return std::vector<const mxArray*>{makeDouble(12, 10, ramp(120)), makeDouble(27, 1, ramp(27)), makeRow({1}),
                                          makeRow({3, 3, 3}), makeDouble(120, 3, identityStack(120, 3))};
     },
     [](SimdLevel level) { return only({{DispatchSite::StackGather, level}}); }},
    {"stackgather, three kernels", stackgatherEntry, 1,
     [] {
       return std::vector<const mxArray*>{makeDouble(12, 10, ramp(120)), makeDouble(27, 3, ramp(81)), makeRow({3}),
                                          makeRow({3, 3, 3}), makeDouble(120, 3, identityStack(120, 3))};
     },
     [](SimdLevel level) { return only({{DispatchSite::StackGather, level}}); }},
    {"stackscatter, one kernel", stackscatterEntry, 1,
     [] {
       // The input is one column of 120 values per kernel, which no longer shows the image's
       // shape, so the 12 x 10 size is passed as its own argument.
       return std::vector<const mxArray*>{makeDouble(120, 1, ramp(120)), makeDouble(27, 1, ramp(27)), makeRow({1}),
                                          makeRow({3, 3, 3}), makeRow({12, 10}), makeDouble(120, 3, identityStack(120, 3))};
     },
     [](SimdLevel level) { return only({{DispatchSite::StackScatter, level}}); }},
    {"stackscatter, three kernels", stackscatterEntry, 1,
     [] {
       return std::vector<const mxArray*>{makeDouble(120, 3, ramp(360)), makeDouble(27, 3, ramp(81)), makeRow({3}),
                                          makeRow({3, 3, 3}), makeRow({12, 10}), makeDouble(120, 3, identityStack(120, 3))};
     },
     [](SimdLevel level) { return only({{DispatchSite::StackScatter, level}}); }},
    // Small images with a large filter: the weights alone are larger than
    // the output, and still the kernels run, not the literal loops.
    {"stackgather, 8 kernels of 7 x 7 x 9 on 20 x 20", stackgatherEntry, 1,
     [] {
       // 7 x 7 x 9 = 441 weights per kernel, 3528 for eight, against 400 x 8 = 3200 output values.
       return std::vector<const mxArray*>{makeDouble(20, 20, ramp(400)), makeDouble(441, 8, ramp(3528)), makeRow({8}),
                                          makeRow({7, 7, 9}), makeDouble(400, 9, identityStack(400, 9))};
     },
     [](SimdLevel level) { return only({{DispatchSite::StackGather, level}}); }},
    {"stackscatter, one kernel of 7 x 7 x 9 on 20 x 20", stackscatterEntry, 1,
     [] {
       return std::vector<const mxArray*>{makeDouble(400, 1, ramp(400)), makeDouble(441, 1, ramp(441)), makeRow({1}),
                                          makeRow({7, 7, 9}), makeRow({20, 20}), makeDouble(400, 9, identityStack(400, 9))};
     },
     [](SimdLevel level) { return only({{DispatchSite::StackScatter, level}}); }},
    {"stackscatter, 8 kernels of 7 x 7 x 9 on 20 x 20", stackscatterEntry, 1,
     [] {
       return std::vector<const mxArray*>{makeDouble(400, 8, ramp(3200)), makeDouble(441, 8, ramp(3528)), makeRow({8}),
                                          makeRow({7, 7, 9}), makeRow({20, 20}), makeDouble(400, 9, identityStack(400, 9))};
     },
     [](SimdLevel level) { return only({{DispatchSite::StackScatter, level}}); }},
    {"stackfiltergrad", stackfiltergradEntry, 1,
     [] {
       // No filter bank goes in: the second argument holds one 120-pixel column per kernel, and
       // the filter size says how large a gradient to form.
       return std::vector<const mxArray*>{makeDouble(12, 10, ramp(120)), makeDouble(120, 3, ramp(360)), makeRow({3}),
                                          makeRow({3, 3, 3}), makeDouble(120, 3, identityStack(120, 3))};
     },
     [](SimdLevel level) { return only({{DispatchSite::FilterGrad, level}}); }},
    // At the scratch bounds past which a call runs the literal loops: the
    // largest calls within them still run the kernels of the level.
    {"stackgather, 2420 kernels of 3 x 3 x 3 on 4 x 4: the weights at the scratch allowance", stackgatherEntry, 1,
     [] {
       // 27 x 2420 = 65340 weights for an image of only 16 pixels. The sizes are tied to the
       // scratch bound, so if the bound changes, these must move with it to keep testing its edge.
       return std::vector<const mxArray*>{makeDouble(4, 4, ramp(16)), makeDouble(27, 2420, ramp(27 * 2420)),
                                          makeRow({2420}), makeRow({3, 3, 3}), makeDouble(16, 3, identityStack(16, 3))};
     },
     [](SimdLevel level) { return only({{DispatchSite::StackGather, level}}); }},
    {"stackscatter, one kernel of 3 x 3 x 7263 on 4 x 4: its weights at the scratch allowance", stackscatterEntry, 1,
     [] {
       // Reaches the bound through depth instead of the number of kernels: 9 x 7263 = 65367
       // weights in a single kernel, with a stack column for each of the 7263 layers.
       return std::vector<const mxArray*>{makeDouble(16, 1, ramp(16)), makeDouble(9 * 7263, 1, ramp(9 * 7263)),
                                          makeRow({1}), makeRow({3, 3, 7263}), makeRow({4, 4}),
                                          makeDouble(16, 7263, identityStack(16, 7263))};
     },
     [](SimdLevel level) { return only({{DispatchSite::StackScatter, level}}); }},
    {"stackscatter, 2420 kernels of 3 x 3 x 3 on 4 x 4: the weights at the scratch allowance", stackscatterEntry, 1,
     [] {
       return std::vector<const mxArray*>{makeDouble(16, 2420, ramp(16 * 2420)), makeDouble(27, 2420, ramp(27 * 2420)),
                                          makeRow({2420}), makeRow({3, 3, 3}), makeRow({4, 4}),
                                          makeDouble(16, 3, identityStack(16, 3))};
     },
     [](SimdLevel level) { return only({{DispatchSite::StackScatter, level}}); }},
    {"stackfiltergrad, a 31 x 33 window: the widest the kernels take", stackfiltergradEntry, 1,
     [] {
       // The window is far larger than the 8 x 8 image, and its depth of 1 leaves the stack a
       // single column.
       return std::vector<const mxArray*>{makeDouble(8, 8, ramp(64)), makeDouble(64, 1, ramp(64)), makeRow({1}),
                                          makeRow({31, 33, 1}), makeDouble(64, 1, identityStack(64, 1))};
     },
     [](SimdLevel level) { return only({{DispatchSite::FilterGrad, level}}); }},
    {"peerseek, 4 rows: half the widest group, the fewest the group kernels take", peerseekEntry, 2,
     [] { return std::vector<const mxArray*>{makeDouble(4, 9, ramp(36)), makeRow({1, 1, 1}), makeRow({2})}; },
     [](SimdLevel level) { return only({{DispatchSite::GeneralSearch, level}}); }},
    // Below 76 rows (of 32, radius 1) the widest level's stripes outgrow the
    // patch matrix's size and the nearest selection scans literally.
    {"peerseek nearest, 76 x 32: the smallest image whose stripes fit at every level", peerseekEntry, 2,
     [] {
       // Patch radii of 1 and a search radius of 1, unlike the radius of 2 in the other peerseek
       // rows. The 76-row limit holds for these values, so changing them moves the limit.
       return std::vector<const mxArray*>{makeDouble(76, 32, ramp(76 * 32)), makeRow({1, 1, 1}), makeRow({1}),
                                          makeString("Selection"), makeString("nearest")};
     },
     [](SimdLevel level) { return only({{DispatchSite::GeneralSearch, level}}); }},
    {"nlmeans", nlmeansEntry, 1,
     [] { return std::vector<const mxArray*>{makeDouble(12, 10, ramp(120)), makeRow({0.5})}; },
     [](SimdLevel level) { return only({{DispatchSite::Nlmeans, level}}); }},
    {"bm3d", bm3dEntry, 1,
     [] {
       return std::vector<const mxArray*>{makeDouble(12, 10, ramp(120)), makeRow({0.1}), makeString("SearchRadius"),
                                          makeRow({2})};
     },
     [](SimdLevel level) { return only({{DispatchSite::Bm3d, level}}); }},
};

class SimdSelectionTest : public HostTest {};

// Runs each call under each setting and compares the whole dispatch record, so the selection is
// checked apart from the numerical results.
TEST_F(SimdSelectionTest, EveryModuleStartsTheKernelsOfTheSelectedLevel) {
  for (const Setting& s : kSettings) {
    ScopedEnv simd("NLSTACK_SIMD", s.value != nullptr ? s.value : "");
    // ScopedEnv needs a string, so the unset case first sets "" and then removes the variable.
    // Done in the other order, the variable would end up empty and this row would repeat the ""
    // row.
    if (s.value == nullptr) unsetenv("NLSTACK_SIMD");
    const SimdLevel level = expectedLevel(s);
    for (const ModuleCall& call : kCalls) {
      SCOPED_TRACE(call.what + ", NLSTACK_SIMD=" + (s.value == nullptr ? "(unset)" : "'" + std::string(s.value) + "'") +
                   ", expected " + simdLevelName(level));
      embedded::resetHost();
      // The record must be empty before the call, or a site started by the previous row would
      // still show and be taken for this one's.
      clearDispatchRecord();
      const embedded::CallResult result = callEntry(call.entry, call.nlhs, call.inputs());
      // A failed call ends the whole test here, since its record would say nothing about the
      // selection. A wrong record below is only noted, and the remaining combinations still run.
      ASSERT_FALSE(result.failed) << result.message;
      EXPECT_EQ(currentRecord(), call.expected(level)) << "record per site (portable 0, avx2 1, avx512 2, none -1)";
    }
  }
}

// Empty images and B = 0 start no kernels at any level.
TEST_F(SimdSelectionTest, CallsWithNothingToComputeStartNoKernels) {
  for (SimdLevel level : supportedLevels()) {
    ScopedEnv simd("NLSTACK_SIMD", simdLevelName(level));
    SCOPED_TRACE(simdLevelName(level));
    // Two ways to have no output: a 0 x 4 image with two kernels, and a 5 x 4 image with a
    // complete stack but no kernels. Both must succeed, not be rejected as bad input.
    const std::vector<std::vector<const mxArray*>> gathers = {
        {makeDouble(0, 4), makeDouble(0, 0), makeRow({2}), makeRow({3, 3, 3}), makeDouble(0, 0)},
        {makeDouble(5, 4, ramp(20)), makeDouble(0, 0), makeRow({0}), makeRow({3, 3, 3}),
         makeDouble(20, 3, identityStack(20, 3))}};
    for (const auto& inputs : gathers) {
      clearDispatchRecord();
      const embedded::CallResult result = callEntry(stackgatherEntry, 1, inputs);
      ASSERT_FALSE(result.failed) << result.message;
      EXPECT_EQ(currentRecord(), Record(kDispatchSites, -1));
    }
    clearDispatchRecord();
    // Zero rows but seven columns, so the image is empty although one of its dimensions is not.
    const embedded::CallResult result =
        callEntry(peerseekEntry, 2, {makeDouble(0, 7), makeRow({1, 1, 1}), makeRow({2})});
    ASSERT_FALSE(result.failed) << result.message;
    // All sites must read -1, so even a search started over zero pixels would fail here.
    EXPECT_EQ(currentRecord(), Record(kDispatchSites, -1));
  }
}

}  // namespace
}  // namespace nlstack::testing

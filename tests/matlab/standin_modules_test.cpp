// The modules as MATLAB loads them: linked against the stand-in libmx and
// libmex, opened with dlopen (every name resolved at once), called through
// their mexFunction. The module tests of tests/unit and the fork tests run
// here a second time, each entry function standing for its loaded module
// (CMakeLists.txt); this file adds loading, and clearing with parked
// workers: the host runs what the module registered with mexAtExit, unloads
// it, and the process is back to its threads, call after call, with the same
// bits. NLSTACK_STANDIN_UNWINDING=exception makes every error unwind through
// the modules as a C++ exception thrown by the host's libstdc++ (each module
// carries its own), as MATLAB's do; otherwise by longjmp.
// NLSTACK_STANDIN_MODULES names the folder of the modules (default: those
// CMake links).
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tests/matlab/matlab_session.h"
#include "thread_count.h"
#include "tests/oracle/literal_filtergrad.h"
#include "tests/oracle/literal_matching.h"
#include "tests/oracle/literal_bm3d.h"
#include "tests/oracle/literal_nlmeans.h"
#include "tests/oracle/literal_stackconv.h"

namespace nlstack {
namespace {

using MexFunction = void (*)(int, mxArray*[], int, const mxArray*[]);

struct LoadedModule {
  void* handle = nullptr;
  MexFunction mexFunction = nullptr;
  embedded::ExitFunction exitFunction = nullptr;
  int registrations = 0;  // mexAtExit calls since it was loaded
};

// Every module of MODULES (listed_modules.inc is made from it).
#define NLSTACK_LISTED_MODULE(name) #name,
const char* const kModules[] = {
#include "listed_modules.inc"
};
#undef NLSTACK_LISTED_MODULE

std::string modulePath(const std::string& name) {
  static const std::string folder = std::getenv("NLSTACK_STANDIN_MODULES") ? std::getenv("NLSTACK_STANDIN_MODULES")
                                                                            : NLSTACK_STANDIN_DIR;
  return folder + "/" + name + ".mexa64";
}

// Set before any test runs.
const bool unwindsByException = [] {
  const char* unwinding = std::getenv("NLSTACK_STANDIN_UNWINDING");
  const bool exception = unwinding != nullptr && std::string(unwinding) == "exception";
  embedded::setUnwinding(exception ? embedded::Unwinding::Exception : embedded::Unwinding::LongJump);
  return exception;
}();

std::map<std::string, LoadedModule>& loaded() {
  static std::map<std::string, LoadedModule> modules;
  return modules;
}

// The module whose call came last: the host files a registration under it.
LoadedModule* lastCalled = nullptr;

void fileRegistration() {
  if (embedded::ExitFunction f = embedded::takeExitFunction()) {
    if (lastCalled == nullptr) {
      std::fprintf(stderr, "mexAtExit outside a module's call\n");
      std::abort();
    }
    lastCalled->exitFunction = f;
    ++lastCalled->registrations;
  }
}

// dlopen as MATLAB opens a MEX file: every undefined name must resolve now,
// against what the process has loaded (the stand-in libmx and libmex).
// Returns dlerror's text, or "" when loaded.
std::string load(const std::string& name) {
  LoadedModule& m = loaded()[name];
  if (m.handle != nullptr) return "";
  dlerror();
  m.handle = dlopen(modulePath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) return dlerror();
  m.mexFunction = reinterpret_cast<MexFunction>(dlsym(m.handle, "mexFunction"));
  if (m.mexFunction == nullptr) return "no mexFunction in " + modulePath(name);
  return "";
}

// `clear name`: the host runs the module's mexAtExit function (twice, as a
// host might at clear and again at exit), then unloads it. Without the
// function the module's static destructor is all that joins its workers.
void clear(const std::string& name, bool runExitFunction) {
  fileRegistration();
  LoadedModule& m = loaded()[name];
  if (m.handle == nullptr) return;
  if (runExitFunction && m.exitFunction != nullptr) {
    m.exitFunction();
    m.exitFunction();
  }
  if (lastCalled == &m) lastCalled = nullptr;
  dlclose(m.handle);
  m = LoadedModule{};
}

// Frames between a module and the host that an error unwound as an
// exception, destructors run (a longjmp skips them: no such frame then).
int framesUnwound = 0;
struct UnwoundFrame {
  bool returned = false;
  ~UnwoundFrame() { framesUnwound += returned ? 0 : 1; }
};
void callUnwindable(MexFunction f, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  UnwoundFrame frame;
  f(nlhs, plhs, nrhs, prhs);
  frame.returned = true;
}

void call(const char* name, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  fileRegistration();
  const std::string failure = load(name);
  if (!failure.empty()) {
    std::fprintf(stderr, "MATLAB would not load %s: %s\n", name, failure.c_str());
    std::abort();
  }
  LoadedModule& m = loaded()[name];
  lastCalled = &m;
  if (unwindsByException)
    callUnwindable(m.mexFunction, nlhs, plhs, nrhs, prhs);
  else
    m.mexFunction(nlhs, plhs, nrhs, prhs);
}

}  // namespace

// The entry functions of the module tests, compiled under these names here.
#define NLSTACK_LISTED_MODULE(name) \
  void name##Module(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) { call(#name, nlhs, plhs, nrhs, prhs); }
#include "listed_modules.inc"
#undef NLSTACK_LISTED_MODULE

namespace {
struct ListedEntry {
  const char* name;
  embedded::EntryFunction entry;
};
#define NLSTACK_LISTED_MODULE(name) {#name, name##Module},
const ListedEntry kModuleEntries[] = {
#include "listed_modules.inc"
};
#undef NLSTACK_LISTED_MODULE
}  // namespace

namespace testing {
namespace {

using embedded::callEntry;
using embedded::CallResult;
using embedded::makeDouble;
using embedded::makeRow;

bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return all.find(modulePath(name)) != std::string::npos;
}

// A name MATLAB's libraries lack (plain mxGetNumberOfDimensions, say) fails
// here, naming the symbol, if the --no-undefined link has not refused it.
TEST(MatlabStandIn, EveryModuleLoadsWithAllItsNamesResolved) {
  for (const char* name : kModules) {
    EXPECT_EQ(load(name), "") << name;
  }
}

// NLSTACK_STANDIN_HOST_LIBSTDCXX: the host runs on that libstdc++ release,
// older than the modules' (LD_LIBRARY_PATH swaps in a session built by an
// older GCC, CMakeLists.txt), as MATLAB's is.
TEST(MatlabStandIn, HostRunsOnTheLibstdcxxAskedFor) {
  const char* asked = std::getenv("NLSTACK_STANDIN_HOST_LIBSTDCXX");
  if (asked == nullptr) GTEST_SKIP() << "the host on the modules' own libstdc++ release";
  EXPECT_EQ(standin::hostLibstdcxxRelease(), std::atoi(asked));
  EXPECT_LT(standin::hostLibstdcxxRelease(), _GLIBCXX_RELEASE) << "the modules' libstdc++ is not the newer";
}

// A call without arguments fails its count check inside the module
// (mexErrMsgTxt); the error reaches the host through the module's frames as
// the host unwinds.
TEST(MatlabStandIn, ErrorsUnwindThroughTheModulesAsTheHostUnwinds) {
  for (const ListedEntry& module : kModuleEntries) {
    SCOPED_TRACE(module.name);
    ASSERT_EQ(load(module.name), "");
    embedded::resetHost();
    const int unwoundBefore = framesUnwound;
    const embedded::CallResult result = embedded::callEntry(module.entry, 1, {});
    EXPECT_TRUE(result.failed);
    EXPECT_NE(result.message, "");
    EXPECT_EQ(framesUnwound - unwoundBefore, unwindsByException ? 1 : 0);
  }
}

std::vector<double> values(std::size_t count, uint64_t seed, double scale) {
  std::vector<double> v(count);
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    v[i] = std::floor(static_cast<double>(seed >> 40) / 0x1p24 * scale * 6) + static_cast<double>(seed >> 53) * 1e-18;
  }
  return v;
}

TEST(MatlabStandIn, ClearedModulesJoinTheirWorkersAndReloadWithTheSameBits) {
  for (const char* name : kModules) clear(name, true);
  const int baseline = threadCount();
  // Large enough for every module to start workers on 3 or 4 threads.
  const int32_t M = 128, N = 96, MN = M * N, B = 3;
  const double filterSize[] = {5, 5, 5};
  const std::vector<double> image = values(MN, 1, 1.0), orientation = values(MN, 2, 0.5);
  const std::vector<double> bank = values(125 * B, 3, 0.2), images = values(std::size_t{MN} * B, 4, 1.0);

  // The literal stages, once.
  const int32_t K = 5, P = 25;
  std::vector<double> patches(std::size_t{P} * MN), table(std::size_t{K} * MN), row(K);
  oracle::extractPatches(image.data(), M, N, 2, 2, P, patches.data());
  oracle::searchNeighbours(patches.data(), P, M, N, 4, K, table.data(), row.data());
  std::vector<double> tilted(std::size_t{P} * MN), tiltedTable(std::size_t{K} * MN);
  oracle::sampleSteeredPatches(image.data(), M, N, orientation.data(), 2, 2, tilted.data());
  oracle::searchNeighbours(tilted.data(), P, M, N, 4, K, tiltedTable.data(), row.data());
  std::vector<double> stack(std::size_t{K} * MN);
  for (int32_t pix = 0; pix < MN; ++pix)
    for (int32_t k = 0; k < K; ++k) stack[pix + static_cast<std::size_t>(k) * MN] = table[k + static_cast<std::size_t>(pix) * K];
  std::vector<double> gathered(std::size_t{MN} * B), scattered(std::size_t{MN} * B), gradient(125 * B);
  oracle::stackConvolve(image.data(), M, N, bank.data(), B, filterSize, stack.data(), gathered.data());
  oracle::stackConvolveAdjoint(images.data(), bank.data(), B, filterSize, M, N, stack.data(), scattered.data());
  oracle::stackFilterGrad(image.data(), M, N, images.data(), B, filterSize, stack.data(), gradient.data());
  // A colour image, so that the size-dependent creation and dimension calls are the _730 ones too.
  const std::vector<double> colour = values(std::size_t{MN} * 3, 5, 1.0);
  std::vector<double> denoised(colour.size());
  oracle::nlmeans(colour.data(), M, N, 3, 1, 3, 0.1, 0.07, 0, denoised.data());
  oracle::Bm3dSettings bm3dSettings{0.1, true, true, {8, 3, 4, 8, 3000.0 / 65025.0, 2.7},
                                    {8, 3, 4, 16, 400.0 / 65025.0, 0.0}, {0, 0, M, N}};
  std::vector<double> blockMatched(colour.size());
  oracle::bm3d(colour.data(), M, N, 3, bm3dSettings, blockMatched.data());

  const std::vector<SimdLevel> levels = supportedLevels();
  for (int round = 0; round < 12; ++round) {
    const bool runExitFunction = round % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round) + (runExitFunction ? ", mexAtExit" : ", static destructor only"));
    ScopedEnv threads("NLSTACK_THREADS", round % 3 == 2 ? "3" : "4");
    ScopedEnv level("NLSTACK_SIMD", simdLevelName(levels[round % levels.size()]));
    embedded::resetHost();
    const mxArray* imageArray = makeDouble(M, N, image);
    const mxArray* sizes = makeRow({filterSize[0], filterSize[1], filterSize[2]});
    const mxArray* stackArray = makeDouble(MN, K, stack);
    const mxArray* bankArray = makeDouble(125, B, bank);
    const mxArray* imagesArray = makeDouble(MN, B, images);
    const mxArray* batch = makeRow({B});
    struct Call {
      const char* name;
      embedded::EntryFunction entry;
      int nlhs;
      std::vector<const mxArray*> inputs;
      std::vector<const std::vector<double>*> expected;
    };
    const Call calls[] = {
        {"peerseek", peerseekModule, 2, {imageArray, makeRow({2, 2, 2}), makeRow({4})}, {&table, &patches}},
        {"tiltseek", tiltseekModule, 2, {imageArray, makeRow({2, 2, 2}), makeDouble(M, N, orientation), makeRow({4})},
         {&tiltedTable, &tilted}},
        {"stackgather", stackgatherModule, 1, {imageArray, bankArray, batch, sizes, stackArray}, {&gathered}},
        {"stackscatter", stackscatterModule, 1, {imagesArray, bankArray, batch, sizes, makeRow({M, N}), stackArray},
         {&scattered}},
        {"stackfiltergrad", stackfiltergradModule, 1, {imageArray, imagesArray, batch, sizes, stackArray}, {&gradient}},
        {"nlmeans", nlmeansModule, 1,
         {embedded::makeDoubleOfDimensions({std::size_t{M}, std::size_t{N}, 3}, colour), makeRow({0.1}),
          embedded::makeString("PatchRadius"), makeRow({1}), embedded::makeString("SearchRadius"), makeRow({3}),
          embedded::makeString("h"), makeRow({0.07})},
         {&denoised}},
        {"bm3d", bm3dModule, 1,
         {embedded::makeDoubleOfDimensions({std::size_t{M}, std::size_t{N}, 3}, colour), makeRow({0.1}),
          embedded::makeString("SearchRadius"), makeRow({4}), embedded::makeString("GroupSize"), makeRow({8, 16})},
         {&blockMatched}},
    };
    for (const Call& c : calls) {
      SCOPED_TRACE(c.name);
      for (int repeat = 0; repeat < 2; ++repeat) {
        const CallResult result = callEntry(c.entry, c.nlhs, c.inputs);
        ASSERT_FALSE(result.failed) << result.message;
        for (std::size_t k = 0; k < c.expected.size(); ++k)
          EXPECT_SAME_BITS(*c.expected[k], embedded::arrayValues(result.outputs[k]));
      }
    }
    fileRegistration();
    EXPECT_GT(threadCount(), baseline) << "the calls parked no worker";
    for (const Call& c : calls) {
      // Registered once, by the call that started its workers.
      EXPECT_EQ(loaded()[c.name].registrations, 1) << c.name;
      clear(c.name, runExitFunction);
      EXPECT_FALSE(mapped(c.name)) << c.name << " is still loaded";
    }
    EXPECT_EQ(threadCountOnceSettledAt(baseline), baseline) << "clearing left workers behind";
  }
}

}  // namespace
}  // namespace testing
}  // namespace nlstack

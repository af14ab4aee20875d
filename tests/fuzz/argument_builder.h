// Builds the argument list of one fuzzed call from the fuzzer's bytes, and
// checks what every call must satisfy, whatever its arguments.
//
// Arguments usually take the shape the module reads (so the fuzzer reaches the
// computations), and are sometimes cut short, padded, reshaped, of another
// class, complex or sparse. Parameters come from a palette of small values,
// fractions, NaN, infinities and the edges of the 32-bit range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/embedded/embedded_host.h"

namespace nlstack::fuzz {

enum class Fill { Parameter, Pixel, Orientation, StackIndex };

// Reads the fuzzer's bytes front to back; zeros once they run out, so a
// short input still makes a complete call.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  double rawDouble();

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Built {
  const mxArray* array;
  std::vector<double> values;  // empty unless a real double array
};

class ArgumentBuilder {
 public:
  ArgumentBuilder(const uint8_t* data, std::size_t size) : in_(data, size) {}

  // Usually the expected count, sometimes another one from 0 to 7.
  int count(int expected);
  // The next byte as it is, for a harness's own choices.
  uint8_t byte() { return in_.byte(); }
  // An image extent: mostly 0 .. 8, sometimes up to 32, sometimes as tall as
  // one to three tiles of the shift search of each vector level (16 to 257).
  std::size_t extent();
  double value(Fill fill, double pixels);
  // An argument whose natural shape is rows x columns (negative counts as 0;
  // shapes beyond a few thousand elements are cut, so the module refuses them).
  // `pixels` bounds the stack indices.
  Built array(int64_t rows, int64_t columns, Fill fill, double pixels = 1);
  // A grey or colour image: rows x columns x channels, the channels from the
  // next byte (mostly 1; 2, 3, 4, 16, or 17, one more than the modules take),
  // as array() shapes it, made M x N x C when it has every element.
  Built image(std::size_t rows, std::size_t columns);
  // Sets NLSTACK_SIMD and NLSTACK_THREADS for the next call: a lower vector
  // level or the AVX-512 kernels emulated, and 1 to 3 threads, or (byte 0, as
  // when the input has run out) the defaults, so every fast path meets the
  // fuzzed arguments.
  void chooseFastPath();

 private:
  ByteReader in_;
};

// Whether an argument is a real full double array.
bool realDouble(const mxArray* array);
// A real full single array: an image class the denoisers also take (the
// builder tracks no values for it; the unit tests check its bits).
bool realSingle(const mxArray* array);
// An image's rows, columns and channels (1 for two dimensions).
struct ImageSize {
  int64_t M, N, C;
};
ImageSize imageSize(const mxArray* image);

// A parameter truncated toward zero, when it lies in the 32-bit range.
bool truncated(const std::vector<double>& values, std::size_t i, int64_t* out);
// The half-size of a convolution filter-size element, when it is in range.
bool halfSize(const std::vector<double>& values, std::size_t i, int64_t* out);

// Calls above this much work are skipped: a valid call with a huge search
// window or filter runs for ages, which is no fault, and slows the search.
constexpr double kWorkBudget = 2e5;

// A fresh embedded host per call, with a creation limit so that a valid call
// asking for a huge output is refused like a host out of memory.
class HostSession {
 public:
  HostSession();
  ~HostSession();
};

// Runs the entry and checks the contract every call keeps: count errors carry
// no identifier and come first; every other refusal carries an nlstack
// identifier and creates nothing; the host is never asked for a negative size;
// a call that succeeds fills every output position. Aborts on a violation.
embedded::CallResult callAndCheck(embedded::EntryFunction entry, int nlhs, int expectedOutputs,
                                  const std::vector<Built>& inputs, int expectedInputs);

// Aborts unless the call gave exactly one nlstack:stackOutOfRange warning when
// one of the first `read` stack values does not truncate to 0 .. pixels-1,
// and none otherwise.
void requireStackWarning(const std::vector<double>& stack, int64_t read, int64_t pixels);

// Aborts with a message when two result arrays differ in any bit.
void requireSameBits(const std::vector<double>& expected, const mxArray* actual, const char* what);

}  // namespace nlstack::fuzz

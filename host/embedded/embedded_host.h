// A host of our own over plain arrays, so tests and fuzzers can drive every
// module's entry point directly: zero-filled creation, errors that unwind to the
// caller (by longjmp or as an exception, setUnwinding), and a log of every
// host call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/arrays/array_host.h"
#include "host/mex_api.h"

namespace nlstack::embedded {

// The array records and the MEX calls over them are shared with the Python
// host (host/arrays/array_host.h); this host logs the calls and unwinds by longjmp
// or by exception.
using arrayhost::ArrayShape;
using arrayhost::ClassId;
using arrayhost::HostOp;

struct HostCall {
  HostOp op;
  const mxArray* array;  // the array asked about, or the one created
  int64_t rows = 0;      // Create: the arguments as passed
  int64_t columns = 0;
  int64_t flag = 0;
};

// Creates an input array owned by the host until resetHost(). Double arrays
// get `values` (padded with zeros to rows*columns); other classes get a buffer
// of exactly rows*columns elements of their own width, so an overread shows.
mxArray* makeArray(const ArrayShape& shape, const std::vector<double>& values = {});
mxArray* makeDouble(std::size_t rows, std::size_t columns, const std::vector<double>& values = {});
mxArray* makeRow(const std::vector<double>& values);
// A 1 x 1 logical.
mxArray* makeLogical(bool value);
// A double array of the given dimensions (at least two; trailing ones of 1
// are dropped, as the hosts do).
mxArray* makeDoubleOfDimensions(const std::vector<std::size_t>& dimensions, const std::vector<double>& values = {});
// An array of a numeric class (single, uint8, int16, uint16, int8, int32)
// of the given dimensions, each value converted as C++ does (give values
// the class holds).
mxArray* makeOfClass(ClassId classId, const std::vector<std::size_t>& dimensions, const std::vector<double>& values);
// The class of an array and its values widened to double (double, single,
// uint8, int16, uint16; zeros for any other class).
ClassId arrayClass(const mxArray* array);
std::vector<double> arrayValuesOfClass(const mxArray* array);
// A logical array of the given dimensions, values as for makeDoubleOfDimensions (nonzero = true).
mxArray* makeLogicalOfDimensions(const std::vector<std::size_t>& dimensions, const std::vector<double>& values);
// A double array of any size with no elements behind it (its data pointer is
// null): for calls that must be refused, or fail at creation, before they
// read it.
mxArray* makeUnbackedDouble(std::size_t rows, std::size_t columns);
// A 1 x length char array holding `text`, as a script's 'Name' argument.
mxArray* makeString(const std::string& text);
// Every dimension of an array (trailing ones of 1 dropped, at least two).
std::vector<std::size_t> arrayDimensions(const mxArray* array);

// Frees every array and clears the call log.
void resetHost();
// Creation of a matrix larger than this many bytes raises "embedded:outOfMemory"
// instead of allocating (default 1 GiB), as a host out of memory does.
void setCreationLimit(std::size_t bytes);
const std::vector<HostCall>& hostCalls();
// Only the five core operations (reads, sizes, creation), in call order.
std::vector<HostCall> coreHostCalls();

// Warnings raised through mexWarnMsgIdAndTxt since the last resetHost().
struct HostWarning {
  std::string identifier;
  std::string message;
};
const std::vector<HostWarning>& hostWarnings();

std::vector<double> arrayValues(const mxArray* array);
std::size_t arrayRows(const mxArray* array);
std::size_t arrayColumns(const mxArray* array);

struct CallResult {
  bool failed = false;
  std::string identifier;  // empty for mexErrMsgTxt
  std::string message;
  std::vector<mxArray*> outputs;  // nlhs positions, nullptr where nothing was stored
};

using EntryFunction = void (*)(int, mxArray*[], int, const mxArray*[]);

// The function registered with mexAtExit since the last take (null if none):
// a host runs it just before it unloads the module that registered it.
using ExitFunction = void (*)();
ExitFunction takeExitFunction();

// Calls an entry point the way a host does; an error raised through
// mexErrMsgTxt or mexErrMsgIdAndTxt unwinds here and is reported in the result.
CallResult callEntry(EntryFunction entry, int nlhs, const std::vector<const mxArray*>& inputs);

// How an error unwinds to callEntry: by longjmp (the default), skipping
// every frame between, or as a C++ exception thrown by this host's own code,
// running the destructors of the frames between, as MATLAB unwinds the
// errors of C++ MEX files.
enum class Unwinding { LongJump, Exception };
void setUnwinding(Unwinding unwinding);

}  // namespace nlstack::embedded

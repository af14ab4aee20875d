/*
 * Keeps one signed byte per site and thread; a new record overwrites the last, and clearing
 * restores -1.
 */
#include "runtime/dispatch_record.h"

namespace nlstack {
namespace {

// -1: the site has not run.
thread_local signed char lastLevel[kDispatchSites] = {-1, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

void recordDispatch(DispatchSite site, SimdLevel level) {
  // The enum value is the index; a new site also needs its own -1 above, as an omitted initializer
  // is 0, which reads as Portable.
  lastLevel[static_cast<int>(site)] = static_cast<signed char>(level);
}

void clearDispatchRecord() {
  for (signed char& level : lastLevel) level = -1;
}

bool lastDispatch(DispatchSite site, SimdLevel* level) {
  const signed char recorded = lastLevel[static_cast<int>(site)];
  // Levels start at 0, so a negative byte means no record; *level is then left untouched.
  if (recorded < 0) return false;
  *level = static_cast<SimdLevel>(recorded);
  return true;
}

}  // namespace nlstack

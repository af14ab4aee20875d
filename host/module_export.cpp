// The exported mexFunction of one module. Compiled once per module with
// NLSTACK_MODULE_ENTRY naming that module's entry function, so every host links
// the same module code and the embedded test host can call the entries directly.
#include "host/mex_api.h"
#include "runtime/worker_shutdown.h"

#ifndef NLSTACK_MODULE_ENTRY
#error "NLSTACK_MODULE_ENTRY must name the module's entry function"
#endif

namespace nlstack {
void NLSTACK_MODULE_ENTRY(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[],
                                                                   int nrhs, const mxArray* prhs[]) {
  // The host joins the parked workers when it clears the module, before it
  // unloads it: both hosts document mexAtExit for this.
  nlstack::setShutdownRegistrar([](void (*shutDown)()) { mexAtExit(shutDown); });
  nlstack::NLSTACK_MODULE_ENTRY(nlhs, plhs, nrhs, prhs);
}

// Entry functions of the modules; each module's exported mexFunction
// forwards to one of them (host/module_export.cpp).
#pragma once

#include "host/mex_api.h"

namespace nlstack {
void peerseekEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void tiltseekEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void stackgatherEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void stackscatterEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void stackfiltergradEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void nlmeansEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void noise_sigmaEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// nlmeans's checks and choices without the denoising: its second output alone
// (the Dask face's whole-image choice).
void nlmeansSettingsEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void bm3dEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}  // namespace nlstack

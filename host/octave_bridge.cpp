// Octave exports no 32-bit creation call; map the old ABI onto its own
// mxCreateDoubleMatrix. This is the only file compiled against Octave's headers.
#include <mex.h>

extern "C" mxArray*
mxCreateDoubleMatrix_700(int rows, int columns, int complexFlag) {
  return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns),
                              complexFlag ? mxCOMPLEX : mxREAL);
}

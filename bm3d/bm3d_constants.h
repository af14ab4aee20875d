// The constants both stages share and the colour transform, each computed in
// one stated order so that every host gets the same bits (docs/bm3d.md).
#pragma once

#include <cstdint>
#include <vector>

namespace nlstack {

// The orthonormal DCT-II of size B: [k * B + i] = a_k cos(pi (2i + 1) k / (2B)),
// a_0 = sqrt(1/B), a_k = sqrt(2/B).
std::vector<double> dctMatrix(int32_t B);
// [i * B + k] = matrix[k * B + i].
std::vector<double> transposed(const std::vector<double>& matrix, int32_t B);
// The B x B Kaiser window, beta = 2: [j * B + i] = w(i) w(j).
std::vector<double> kaiserWindow(int32_t B);

// The opponent colours: Y = ((R + G) + B) / 3, U = (R - B) / 2,
// V = ((R + B) - 2G) / 4, and back (a NaN as the quiet NaN).
void opponentForward(double R, double G, double B, double* Y, double* U, double* V);
void opponentInverse(double Y, double U, double V, double* R, double* G, double* B);
// The noise sigma of Y, U and V when R, G and B have sigma.
void opponentSigmas(double sigma, double* sigmas);

}  // namespace nlstack

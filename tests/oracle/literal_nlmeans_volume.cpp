/*
 * Denoises a volume voxel by voxel. Each voxel inside the mask has its patch compared with the
 * patches of its search box, each distance becomes an exponential weight, and the weighted mean,
 * with the voxel itself added last, goes to the output; voxels outside the mask are copied
 * through. Floating-point sums depend on their order, so the nesting of the loops is part of the
 * result.
 */
#include "tests/oracle/literal_nlmeans_volume.h"

#include <cmath>
#include <vector>

#include "tests/oracle/literal_nlmeans.h"

namespace nlstack::oracle {

// out must not overlap image: later voxels still read the noisy samples of voxels already written.
void nlmeansVolume(const double* image, const VolumeCall& k, double* out) {
  const int64_t MN = int64_t{k.M} * k.N, voxels = MN * k.S;
  auto clamp = [](int32_t v, int32_t n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
  auto pad = [&](int32_t ch, int32_t r, int32_t c, int32_t s) {
    return image[ch * voxels + clamp(r, k.M) + int64_t{clamp(c, k.N)} * k.M + int64_t{clamp(s, k.S)} * MN];
  };
  // Limits which voxels may be averaged, not which samples a patch reads: patches reach past the
  // border through the clamps of pad and ignore the mask.
  auto inside = [&](int32_t r, int32_t c, int32_t s) {
    if (r < 0 || r >= k.M || c < 0 || c >= k.N || s < 0 || s >= k.S) return false;
    return k.mask == nullptr || k.mask[r + int64_t{c} * k.M + int64_t{s} * MN] != 0;
  };
  // Patch distance: rows summed first, then columns, then slices; channels in order inside.
  auto distance = [&](int32_t r, int32_t c, int32_t s, int32_t qr, int32_t qc, int32_t qs) {
    double slices = 0.0;
    for (int32_t os = -k.pr[2]; os <= k.pr[2]; ++os) {
      double columns = 0.0;
      for (int32_t oc = -k.pr[1]; oc <= k.pr[1]; ++oc) {
        double rows = 0.0;
        for (int32_t orow = -k.pr[0]; orow <= k.pr[0]; ++orow) {
          double d = 0.0;
          for (int32_t ch = 0; ch < k.C; ++ch) {
            const double e = pad(ch, r + orow, c + oc, s + os) - pad(ch, qr + orow, qc + oc, qs + os);
            d = ch == 0 ? e * e : d + e * e;
          }
          rows = orow == -k.pr[0] ? d : rows + d;
        }
        columns = oc == -k.pr[1] ? rows : columns + rows;
      }
      slices = os == -k.pr[2] ? columns : slices + columns;
    }
    return slices;
  };
  // Terms in one patch distance: pr = {1, 1, 0} with two channels gives 3 * 3 * 1 * 2 = 18.
  const double P = (2.0 * k.pr[0] + 1.0) * (2.0 * k.pr[1] + 1.0) * (2.0 * k.pr[2] + 1.0) * k.C;
  std::vector<double> num(k.C);
  for (int32_t s = 0; s < k.S; ++s)
    for (int32_t c = 0; c < k.N; ++c)
      for (int32_t r = 0; r < k.M; ++r) {
        const int64_t at = r + int64_t{c} * k.M + int64_t{s} * MN;
        if (k.mask != nullptr && k.mask[at] == 0) {
          for (int32_t ch = 0; ch < k.C; ++ch) out[ch * voxels + at] = image[ch * voxels + at];
          continue;
        }
        const double sigma = k.sigmaMap != nullptr ? k.sigmaMap[at] : k.sigma;
        const double h = k.h > 0.0 ? k.h : 0.7 * sigma;
        const double twoSigmaSquared = 2.0 * sigma * sigma;
        const double threshold = twoSigmaSquared * P;
        const double gain = 1.0 / (P * h * h);
        auto valueAt = [&](int32_t ch, int32_t qr, int32_t qc, int32_t qs) {
          const double v = pad(ch, qr, qc, qs);
          return k.rician ? v * v : v;
        };
        for (int32_t ch = 0; ch < k.C; ++ch) num[ch] = 0.0;
        double den = 0.0, largest = 0.0;
        auto weigh = [&](int32_t dr, int32_t dc, int32_t ds) {
          const int32_t qr = r + dr, qc = c + dc, qs = s + ds;
          if (!inside(qr, qc, qs)) return;
          const double excess = distance(r, c, s, qr, qc, qs) - threshold;
          const double w = nlmeansExp((0.0 > excess ? 0.0 : excess) * gain);
          // Written as a negation so that a NaN weight is dropped too.
          if (!(w > 0.0)) return;
          for (int32_t ch = 0; ch < k.C; ++ch) num[ch] = num[ch] + w * valueAt(ch, qr, qc, qs);
          den = den + w;
          largest = w > largest ? w : largest;
        };
        // Every shift before the centre (slices outermost, rows innermost), then its mirror.
        bool centre = false;
        // Only half the box is walked, since weigh also takes each mirror: ws = {1, 0, 0} weighs
        // -1, then +1, and stops at the centre. The flag ends all three loops.
        for (int32_t ds = -k.ws[2]; ds <= k.ws[2] && !centre; ++ds)
          for (int32_t dc = -k.ws[1]; dc <= k.ws[1] && !centre; ++dc)
            for (int32_t dr = -k.ws[0]; dr <= k.ws[0] && !centre; ++dr) {
              if (ds == 0 && dc == 0 && dr == 0) {
                centre = true;
                break;
              }
              weigh(dr, dc, ds);
              weigh(-dr, -dc, -ds);
            }
        // The voxel counts as much as its best neighbour. With no neighbour weighed, den is 0 and
        // the weight 1 returns the voxel's own value.
        const double own = largest > 0.0 ? largest : 1.0;
        for (int32_t ch = 0; ch < k.C; ++ch) {
          const double mean = (num[ch] + own * valueAt(ch, r, c, s)) / (den + own);
          // In the rician case mean averages squares, so the bias comes off before the root and a
          // negative rest becomes 0.
          const double corrected = mean - twoSigmaSquared;
          out[ch * voxels + at] = k.rician ? std::sqrt(0.0 > corrected ? 0.0 : corrected) : mean;
        }
      }
}

}  // namespace nlstack::oracle

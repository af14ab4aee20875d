// Stein's unbiased risk estimate of the nonlocal means (after Van De Ville
// and Kocher), per candidate setting, over a fixed sample of tiles: the
// kernels give each sample tile's distances, addRiskTerms its weighted sums
// and their slopes shift by shift, and a plain loop here turns them into each
// pixel's risk. The work is split into (tile, patch radius) jobs whose
// results land in their own slots, and the slots are summed in sample order,
// so the bits depend on no thread.
#include "nlmeans/nlmeans_adapt.h"

#include <algorithm>
#include <cmath>

#include "nlmeans/nearest_selection.h"
#include "runtime/parallel.h"

namespace nlstack {

using nlmeanskernels::kTileColumns;
using nlmeanskernels::kTileRows;

namespace {

constexpr int64_t kTilePixels = int64_t{kTileRows} * kTileColumns;
// About one tile in five, at least kMinimumSampleTiles (every tile of a small image).
constexpr int64_t kMinimumSampleTiles = 12;
constexpr int64_t kTilesPerSample = 5;
// Enough pixels for the choice (about 100 000) on a large image.
constexpr int64_t kMaximumSampleTiles = 192;
// Of a sample tile, the pixels of every eighth column from the second (the
// first of a one-column tile): the distances cost little beside the risk's
// terms, so more tiles, each thinned, see more of the image for the same
// work. (Every sixteenth in colour was cheaper, but chose 7 x 7 x 3 patches
// on coffee at sigma 0.2, 0.3 dB worse.)
constexpr int32_t kColumnStep = 8;
int32_t firstSampledColumn(int32_t cols) { return cols > 1 ? 1 : 0; }
int32_t sampledColumns(int32_t cols) { return (cols - firstSampledColumn(cols) + kColumnStep - 1) / kColumnStep; }
// The tile column of the k-th sampled one.
int32_t sampledColumn(int32_t cols, int32_t k) { return firstSampledColumn(cols) + kColumnStep * k; }
// A candidate replaces the first (the fixed settings) only when the tiles
// show it better by this many standard errors: the estimate is noisy, and a
// lucky sample must not pick a worse setting.
constexpr double kSureMargin = 2.0;

// The padded image of the widest candidate, shared by every patch radius.
struct RiskImage {
  std::vector<double> padded;
  std::vector<double> rowInside;
  nlmeanskernels::Job base;
};

RiskImage padForRisk(const double* image, int32_t M, int32_t N, int32_t C, int32_t prMax, int32_t wsMax) {
  RiskImage r;
  nlmeanskernels::Job& job = r.base;
  job.M = M;
  job.N = N;
  job.C = C;
  job.ws = wsMax;
  job.margin = int64_t{wsMax} + prMax;
  job.Mp = M + 2 * job.margin + kTileRows;
  const int64_t Np = N + 2 * job.margin;
  job.plane = job.Mp * Np;
  job.tilesDown = (M + kTileRows - 1) / kTileRows;
  r.padded.resize(static_cast<std::size_t>(job.plane * C));
  parallelRanges(threadsForWork(static_cast<double>(job.plane) * C), Np, [&](int64_t y0, int64_t y1) {
    fillPaddedImage(image, M, N, C, job.margin, job.Mp, job.plane, r.padded.data(), y0, y1);
  });
  job.padded = r.padded.data();
  r.rowInside.assign(static_cast<std::size_t>(M + 2 * int64_t{wsMax} + kTileRows), 0.0);
  for (int32_t i = 0; i < M; ++i) r.rowInside[static_cast<std::size_t>(i + wsMax)] = 1.0;
  job.rowInside = r.rowInside.data();
  return r;
}

// One pixel's risk from its sums (RiskSums at index i, C planes of count):
//   own = big > 0 ? big : 1,  D = den + own,  f = (num + own y) / D
//   div = ((own - (tq - f ts)) - bigSlope (y - f)) / D
//   risk = sum over channels, in order, of ((y - f)^2 - sigma^2) + 2 sigma^2 div
double pixelRisk(const nlmeanskernels::RiskSums& s, const double* self, int64_t count, int64_t i, int32_t C,
                 double sigma) {
  const double variance = sigma * sigma, twice = 2.0 * variance;
  const double own = s.big[i] > 0.0 ? s.big[i] : 1.0;
  const double D = s.den[i] + own;
  double risk = 0.0;
  for (int32_t ch = 0; ch < C; ++ch) {
    const int64_t at = ch * count + i;
    const double y = self[at];
    const double f = (s.num[at] + own * y) / D;
    const double div = ((own - (s.slopeValue[at] - f * s.slope[at])) - s.bigSlope[at] * (y - f)) / D;
    const double term = ((y - f) * (y - f) - variance) + twice * div;
    risk = ch == 0 ? term : risk + term;
  }
  return risk;
}

// The risks of the candidates with patch radius pr at one sample tile's
// pixels: risks[k * kTilePixels + i] for candidate k of `members`.
void tileRisks(const nlmeanskernels::KernelSet& kernels, const nlmeanskernels::Job& job,
               const std::vector<NlmeansCandidate>& candidates, const std::vector<int>& members, double sigma,
               int64_t tile, double* risks) {
  const int32_t r0 = static_cast<int32_t>(tile % job.tilesDown) * kTileRows;
  const int32_t c0 = static_cast<int32_t>(tile / job.tilesDown) * kTileColumns;
  const int32_t rows = std::min(kTileRows, job.M - r0);
  const int32_t cols = std::min(kTileColumns, job.N - c0);
  const int32_t picked = sampledColumns(cols);
  const int64_t count = int64_t{rows} * picked;
  const int32_t C = job.C;
  const std::vector<int32_t> shifts = shiftsInSumOrder(job.ws);
  const int64_t planes = static_cast<int64_t>(shifts.size() / 2);

  std::vector<double> scratch(static_cast<std::size_t>(nlmeanskernels::tileScratchDoubles(job)));
  const int64_t tilePlane = int64_t{rows} * cols;
  std::vector<double> distances(static_cast<std::size_t>(planes * tilePlane));
  kernels.tileDistances(job, scratch.data(), tile, distances.data());
  std::vector<double> sampled(static_cast<std::size_t>(count));

  // The tile's values at an offset (dr, dc) from each pixel, C planes.
  const double* origin = job.padded + job.margin + job.margin * job.Mp;
  auto gather = [&](int32_t dr, int32_t dc, double* to) {
    for (int32_t ch = 0; ch < C; ++ch)
      for (int32_t c = 0; c < picked; ++c) {
        const int64_t column = c0 + sampledColumn(cols, c) + dc;
        const double* from = origin + ch * job.plane + (r0 + dr) + column * job.Mp;
        double* plane = to + ch * count + int64_t{c} * rows;
        for (int32_t i = 0; i < rows; ++i) plane[i] = from[i];
      }
  };
  std::vector<double> values(static_cast<std::size_t>(3 * C * count));
  double* self = values.data();
  double* candidate = self + C * count;
  double* mirror = candidate + C * count;
  gather(0, 0, self);

  const std::size_t planeCount = static_cast<std::size_t>((2 + 4 * C) * count);
  std::vector<double> sums(members.size() * planeCount, 0.0);
  std::vector<nlmeanskernels::RiskSums> sumsOf(members.size());
  std::vector<nlmeanskernels::RiskShift> shiftOf(members.size());
  for (std::size_t k = 0; k < members.size(); ++k) {
    double* s = sums.data() + k * planeCount;
    sumsOf[k] = {s, s + count, s + 2 * count, s + (2 + C) * count, s + (2 + 2 * C) * count,
                 s + (2 + 3 * C) * count};
    const NlmeansCandidate& cand = candidates[static_cast<std::size_t>(members[k])];
    const NlmeansParameters p{cand.patchRadius, cand.searchRadius, sigma, cand.h, 0};
    const double gain = nlmeansGain(p, C);
    shiftOf[k] = {nullptr, self, candidate, nullptr, count, C, nlmeansThreshold(p, C), gain, 2.0 * gain};
  }

  for (int64_t n = 0; n < planes; ++n) {
    const int32_t dr = shifts[static_cast<std::size_t>(2 * n)], dc = shifts[static_cast<std::size_t>(2 * n + 1)];
    const int32_t reach = std::max(dr < 0 ? -dr : dr, dc < 0 ? -dc : dc);
    for (int32_t c = 0; c < picked; ++c)
      std::copy_n(distances.data() + n * tilePlane + int64_t{sampledColumn(cols, c)} * rows, rows,
                  sampled.data() + int64_t{c} * rows);
    gather(dr, dc, candidate);
    // The pixel is in its candidate's patch (at offset -s) when the shift is within the patch.
    const bool near = reach <= job.pr;
    if (near) gather(-dr, -dc, mirror);
    // Two candidates in a row with the same h share one pass.
    for (std::size_t k = 0; k < members.size(); ++k) {
      const NlmeansCandidate& c = candidates[static_cast<std::size_t>(members[k])];
      if (reach > c.searchRadius) continue;
      nlmeanskernels::RiskShift s = shiftOf[k];
      s.S = sampled.data();
      s.mirror = near ? mirror : nullptr;
      const bool pair = k + 1 < members.size() && candidates[static_cast<std::size_t>(members[k + 1])].h == c.h &&
                        reach <= candidates[static_cast<std::size_t>(members[k + 1])].searchRadius;
      kernels.addRiskTerms(s, sumsOf[k], pair ? &sumsOf[k + 1] : nullptr);
      if (pair) ++k;
    }
  }
  for (std::size_t k = 0; k < members.size(); ++k)
    for (int64_t i = 0; i < count; ++i)
      risks[static_cast<int64_t>(k) * kTilePixels + i] = pixelRisk(sumsOf[k], self, count, i, C, sigma);
}

}  // namespace

std::vector<int64_t> riskSampleTiles(int32_t M, int32_t N) {
  const int64_t down = (M + kTileRows - 1) / kTileRows, across = (N + kTileColumns - 1) / kTileColumns;
  const int64_t tiles = down * across;
  const int64_t share = std::min(kMaximumSampleTiles, (tiles + kTilesPerSample - 1) / kTilesPerSample);
  const int64_t wanted = std::min(tiles, std::max(kMinimumSampleTiles, share));
  // A grid of about `wanted` tiles spread evenly down and across, each at
  // the middle of its share.
  int64_t gridDown = 1;
  while (gridDown < down && gridDown * gridDown * across < wanted * down) ++gridDown;
  const int64_t gridAcross = std::min(across, (wanted + gridDown - 1) / gridDown);
  std::vector<int64_t> sample;
  for (int64_t j = 0; j < gridAcross; ++j)
    for (int64_t i = 0; i < gridDown; ++i)
      sample.push_back(((2 * i + 1) * down / (2 * gridDown)) + ((2 * j + 1) * across / (2 * gridAcross)) * down);
  return sample;
}

void nlmeansRisks(const nlmeanskernels::KernelSet& kernels, const double* image, int32_t M, int32_t N, int32_t C,
                  double sigma, const std::vector<NlmeansCandidate>& candidates, double* risks) {
  int32_t prMax = 0, wsMax = 0;
  std::vector<int32_t> radii;  // distinct patch radii, in order of first use
  std::vector<std::vector<int>> members;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const NlmeansCandidate& c = candidates[k];
    prMax = std::max(prMax, c.patchRadius);
    wsMax = std::max(wsMax, c.searchRadius);
    const auto at = std::find(radii.begin(), radii.end(), c.patchRadius);
    if (at == radii.end()) {
      radii.push_back(c.patchRadius);
      members.push_back({static_cast<int>(k)});
    } else {
      members[static_cast<std::size_t>(at - radii.begin())].push_back(static_cast<int>(k));
    }
  }
  const RiskImage padded = padForRisk(image, M, N, C, prMax, wsMax);
  const std::vector<int64_t> sample = riskSampleTiles(M, N);
  const int64_t S = static_cast<int64_t>(sample.size()), R = static_cast<int64_t>(radii.size());
  const int64_t K = static_cast<int64_t>(candidates.size());
  // Slot k of sample tile t: risks of candidate k at the tile's pixels.
  std::vector<double> pixelRisks(static_cast<std::size_t>(S * K * kTilePixels), 0.0);
  const double shiftsEach = (2.0 * wsMax + 1) * (2.0 * wsMax + 1);
  const int threads = threadsForWork(static_cast<double>(S) * kTilePixels * shiftsEach * K * C * 8.0);
  parallelRanges(threads, S * R, [&](int64_t begin, int64_t end) {
    for (int64_t job = begin; job < end; ++job) {
      const int64_t t = job / R, r = job % R;
      nlmeanskernels::Job j = padded.base;
      j.pr = radii[static_cast<std::size_t>(r)];
      const std::vector<int>& group = members[static_cast<std::size_t>(r)];
      std::vector<double> own(group.size() * kTilePixels);
      tileRisks(kernels, j, candidates, group, sigma, sample[static_cast<std::size_t>(t)], own.data());
      for (std::size_t m = 0; m < group.size(); ++m)
        std::copy(own.begin() + static_cast<std::ptrdiff_t>(m * kTilePixels),
                  own.begin() + static_cast<std::ptrdiff_t>((m + 1) * kTilePixels),
                  pixelRisks.begin() + (t * K + members[static_cast<std::size_t>(r)][m]) * kTilePixels);
    }
  });
  for (int64_t t = 0; t < S; ++t) {
    const int64_t tile = sample[static_cast<std::size_t>(t)];
    const int32_t r0 = static_cast<int32_t>(tile % padded.base.tilesDown) * kTileRows;
    const int32_t c0 = static_cast<int32_t>(tile / padded.base.tilesDown) * kTileColumns;
    const int64_t rows = std::min(kTileRows, M - r0);
    const int64_t count = rows * sampledColumns(std::min(kTileColumns, N - c0));
    const double* slot = pixelRisks.data() + t * K * kTilePixels;
    double* sums = risks + t * K;
    for (int64_t k = 0; k < K; ++k) sums[k] = 0.0;
    for (int64_t i = 0; i < count; ++i) {
      bool finite = true;
      for (int64_t k = 0; k < K; ++k) finite = finite && std::isfinite(slot[k * kTilePixels + i]);
      if (!finite) continue;
      for (int64_t k = 0; k < K; ++k) sums[k] = sums[k] + slot[k * kTilePixels + i];
    }
  }
}

void adaptNlmeansSettings(const nlmeanskernels::KernelSet& kernels, const double* image, int32_t M, int32_t N,
                          int32_t C, const NlmeansGiven& given, NlmeansParameters* p) {
  // Shifts of a whole image size or more only meet candidates outside it.
  const int32_t widest = std::max(M, N) - 1;
  // Of the candidates after the first, those whose risk is below the
  // first's by more than kSureMargin standard errors of the tiles' mean
  // difference; of those, the one of least risk (the first of equal ones);
  // else the first.
  auto choose = [&](const std::vector<NlmeansCandidate>& candidates) {
    const std::size_t K = candidates.size(), S = riskSampleTiles(M, N).size();
    std::vector<double> risks(S * K);
    nlmeansRisks(kernels, image, M, N, C, p->sigma, candidates, risks.data());
    std::size_t best = 0;
    double bestTotal = 0.0;
    for (std::size_t k = 1; k < K && S >= 2; ++k) {
      double gain = 0.0, total = 0.0;
      for (std::size_t t = 0; t < S; ++t) {
        gain = gain + (risks[t * K] - risks[t * K + k]);
        total = total + risks[t * K + k];
      }
      const double mean = gain / static_cast<double>(S);
      double spread = 0.0;
      for (std::size_t t = 0; t < S; ++t) {
        const double d = (risks[t * K] - risks[t * K + k]) - mean;
        spread = spread + d * d;
      }
      const double standardError = std::sqrt(spread / static_cast<double>(S - 1) / static_cast<double>(S));
      if (mean > kSureMargin * standardError && (best == 0 || total < bestTotal)) {
        best = k;
        bestTotal = total;
      }
    }
    return candidates[best];
  };
  auto add = [](std::vector<NlmeansCandidate>& list, const NlmeansCandidate& c) {
    for (const NlmeansCandidate& e : list)
      if (e.patchRadius == c.patchRadius && e.searchRadius == c.searchRadius && e.h == c.h) return;
    list.push_back(c);
  };
  std::vector<int32_t> patchRadii, searchRadii;
  if (given.patchRadius) patchRadii = {p->patchRadius};
  else if (C >= 3) patchRadii.assign(std::begin(kCandidateColourPatchRadii), std::end(kCandidateColourPatchRadii));
  else patchRadii.assign(std::begin(kCandidatePatchRadii), std::end(kCandidatePatchRadii));
  if (given.searchRadius) searchRadii = {p->searchRadius};
  else
    for (int32_t ws : kCandidateSearchRadii) searchRadii.push_back(std::min(ws, std::max(widest, 0)));

  const double firstH = given.h ? p->h : kCandidateHOverSigma[0] * p->sigma;
  std::vector<NlmeansCandidate> radii;
  for (int32_t pr : patchRadii)
    for (int32_t ws : searchRadii) add(radii, {pr, ws, firstH});
  NlmeansCandidate chosen = radii.size() > 1 ? choose(radii) : radii[0];
  if (!given.h) {
    // The strengths at the chosen radii, the first stage's (0.7 sigma) first.
    std::vector<NlmeansCandidate> strengths;
    for (double ratio : kCandidateHOverSigma)
      add(strengths, {chosen.patchRadius, chosen.searchRadius, ratio * p->sigma});
    chosen = choose(strengths);
  }
  p->patchRadius = chosen.patchRadius;
  p->searchRadius = chosen.searchRadius;
  p->h = chosen.h;
}

}  // namespace nlstack

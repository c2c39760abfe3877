#include "statistics/seed_sensitivity.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/failure.h"

namespace {

constexpr const char* kRingError = "* Allocation Error :\"last_k_prob\", function \"waiting_time_distrib_2()\"\n";
constexpr const char* kUError = "* Allocation Error :\"u\", function \"randomwalk_probability_of_pos3()\"\n";
constexpr const char* kFError = "* Allocation Error :\"f\", function \"randomwalk_probability_of_pos3()\"\n";
constexpr const char* kTError = "* Allocation Error :\"t\", function \"randomwalk_probability_of_pos3()\"\n";

// rho feeds the scan's diagonal tables, which are addressed with 32-bit
// masks; a waiting time this long can never be searched with, and with a
// high mutation rate the quantile loop would otherwise run for centuries.
constexpr int64_t kMaxWaitingTime = INT32_MAX;
constexpr const char* kWaitingTimeError =
    "* Error : \"rho cannot be computed : the mutation rate is too high for the seed, "
    "please lower the -m parameter or change the seed with the -p parameter\" \n";

double integer_power(double base, int64_t exponent) {
  double result = 1.0;
  while (exponent > 0) {
    if (exponent & 1) result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

double* zeroed_doubles(int64_t count, const char* message) {
  checked_bytes(static_cast<size_t>(count), sizeof(double), message);
  return static_cast<double*>(calloc_or_die(static_cast<size_t>(count), sizeof(double), message));
}

// A polynomial whose non-zero coefficients all lie in c[lo .. hi] (lo > hi:
// the zero polynomial). Coefficients outside that range are not read.
struct Poly {
  double* c;
  int64_t lo;
  int64_t hi;
};

// out = a * b with coefficients beyond `limit` dropped. Only the non-zero
// support of each factor is visited: the sums are those of the full
// product, less additions of exact zeros, so the result is the same to the
// bit. It matters for long walks: far from the centre the probabilities
// underflow to 0, and the support stays a few hundred standard deviations
// wide instead of 2n + 1.
void multiply(const Poly& a, const Poly& b, Poly* out, int64_t limit) {
  out->lo = a.lo + b.lo;
  out->hi = (a.hi + b.hi < limit) ? a.hi + b.hi : limit;
  if (a.lo > a.hi || b.lo > b.hi || out->lo > out->hi) {
    out->lo = 1;
    out->hi = 0;
    return;
  }
  double* c = out->c;
  for (int64_t k = out->lo; k <= out->hi; ++k) c[k] = 0.0;
  for (int64_t i = a.lo; i <= a.hi; ++i) {
    const double ai = a.c[i];
    const int64_t last = (b.hi < limit - i) ? b.hi : limit - i;
    for (int64_t j = b.lo; j <= last; ++j) c[i + j] += ai * b.c[j];
  }
  while (out->lo <= out->hi && c[out->lo] == 0.0) ++out->lo;
  while (out->hi >= out->lo && c[out->hi] == 0.0) --out->hi;
}

}  // namespace

int64_t waiting_time_within(int64_t k, double p, double alpha, int64_t limit) {
  const double c = integer_power(p, k);
  // A run ends at any one index with probability at most c, so by index i
  // the cumulated probability is at most i c: when even the last index
  // allowed cannot reach 1 - alpha, the loop below would only run into the
  // limit.
  if (static_cast<double>(limit) * c < 1.0 - alpha) return limit + 1;
  const int64_t ring_size = k + 1;
  // Slot i mod (k + 1) holds f_i; before it is overwritten it holds f_(i-k-1).
  double* last_k_prob = zeroed_doubles(ring_size, kRingError);
  double total = 0.0;
  double sum = 0.0;
  int64_t i = 0;
  int64_t slot = 0;
  const double target = 1.0 - alpha;
  while (sum < target) {
    if (i >= limit) {
      std::free(last_k_prob);
      return limit + 1;
    }
    double f;
    if (i < k) {
      f = 0.0;
    } else if (i == k) {
      f = c;
    } else {
      total += last_k_prob[slot];
      f = c * (1.0 - p) * (1.0 - total);
    }
    last_k_prob[slot] = f;
    sum += f;
    ++i;
    if (++slot == ring_size) slot = 0;
  }
  std::free(last_k_prob);
  return i;
}

int64_t waiting_time_distrib_2(int64_t k, double p, double alpha) {
  const int64_t rho = waiting_time_within(k, p, alpha, kMaxWaitingTime);
  if (rho > kMaxWaitingTime) fatal("%s", kWaitingTimeError);
  return rho;
}

int64_t max_rho_for_indels(double x) {
  if (!(x > 0.0)) return kMaxRho;  // no indel: delta is 0 at once
  const double bound = kMaxWalkSpread / x;
  return bound < static_cast<double>(kMaxRho) ? static_cast<int64_t>(bound) : kMaxRho;
}

double* randomwalk_probability_of_pos3(int64_t n, double x) {
  const int64_t size = 2 * n + 1;
  const int64_t limit = 2 * n;  // highest coefficient kept
  // Index j stands for position j - n; as polynomials in z, the step is
  // x/2 + (1 - x) z + x/2 z^2 and the walk after n steps its n-th power.
  Poly u{zeroed_doubles(size, kUError), 0, 0};  // step^(2^bit)
  Poly f{zeroed_doubles(size, kFError), 0, 0};  // accumulated product
  Poly t{zeroed_doubles(size, kTError), 1, 0};  // work

  const double step[3] = {x / 2.0, 1.0 - x, x / 2.0};
  u.hi = (limit < 2) ? limit : 2;
  for (int64_t j = 0; j <= u.hi; ++j) u.c[j] = step[j];
  while (u.lo <= u.hi && u.c[u.lo] == 0.0) ++u.lo;
  while (u.hi >= u.lo && u.c[u.hi] == 0.0) --u.hi;
  f.c[0] = 1.0;

  for (int64_t bits = n; bits > 0; bits >>= 1) {
    if (bits & 1) {
      multiply(f, u, &t, limit);
      std::swap(f, t);
    }
    if (bits > 1) {
      multiply(u, u, &t, limit);
      std::swap(u, t);
    }
  }
  // The buffers were reused: clear what lies outside the result's support.
  for (int64_t j = 0; j < size; ++j) {
    if (j < f.lo || j > f.hi) f.c[j] = 0.0;
  }
  std::free(u.c);
  std::free(t.c);
  return f.c;
}

int64_t randomwalk_delta(int64_t rho, double x, double alpha) {
  if (rho <= 0) return 0;
  double* P = randomwalk_probability_of_pos3(rho, x);
  const double* at = P + rho;  // at[d]: probability of ending d diagonals away
  const double target = 1.0 - alpha;
  int64_t e = 0;
  if (at[0] < target) {
    e = 1;
    double cum = at[-1] + at[0] + at[1];
    while (cum < target && e != rho) {
      ++e;
      cum += at[-e] + at[e];
    }
  }
  std::free(P);
  return e;
}

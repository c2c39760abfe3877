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
    "please lower the -m parameter or use a heavier seed with the -p parameter\" \n";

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

// product[0 .. min(da + db, limit)] = a[0 .. da] * b[0 .. db], coefficients
// beyond `limit` dropped. Returns the degree of the result. Only the
// non-zero support is visited: the same sums as over the whole arrays.
int64_t multiply(const double* a, int64_t da, const double* b, int64_t db, double* product, int64_t limit) {
  const int64_t degree = (da + db < limit) ? da + db : limit;
  for (int64_t i = 0; i <= degree; ++i) product[i] = 0.0;
  for (int64_t i = 0; i <= da; ++i) {
    const double ai = a[i];
    const int64_t last = (db < limit - i) ? db : limit - i;
    for (int64_t j = 0; j <= last; ++j) product[i + j] += ai * b[j];
  }
  return degree;
}

}  // namespace

int64_t waiting_time_distrib_2(int64_t k, double p, double alpha) {
  const double c = integer_power(p, k);
  const int64_t ring_size = k + 1;
  // Slot i mod (k + 1) holds f_i; before it is overwritten it holds f_(i-k-1).
  double* last_k_prob = zeroed_doubles(ring_size, kRingError);
  double total = 0.0;
  double sum = 0.0;
  int64_t i = 0;
  int64_t slot = 0;
  const double target = 1.0 - alpha;
  while (sum < target) {
    if (i >= kMaxWaitingTime) fatal("%s", kWaitingTimeError);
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

double* randomwalk_probability_of_pos3(int64_t n, double x) {
  const int64_t size = 2 * n + 1;
  const int64_t limit = 2 * n;  // highest coefficient kept
  double* u = zeroed_doubles(size, kUError);  // step^(2^bit)
  double* f = zeroed_doubles(size, kFError);  // accumulated product
  double* t = zeroed_doubles(size, kTError);  // work

  // Step polynomial: z^0 one step back, z^1 stay, z^2 one step forward.
  int64_t du = (limit < 2) ? limit : 2;
  const double step[3] = {x / 2.0, 1.0 - x, x / 2.0};
  for (int64_t j = 0; j <= du; ++j) u[j] = step[j];
  f[0] = 1.0;
  int64_t df = 0;

  for (int64_t bits = n; bits > 0; bits >>= 1) {
    if (bits & 1) {
      df = multiply(f, df, u, du, t, limit);
      std::swap(f, t);
    }
    if (bits > 1) {
      du = multiply(u, du, u, du, t, limit);
      std::swap(u, t);
    }
  }
  std::free(u);
  std::free(t);
  return f;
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

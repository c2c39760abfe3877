// rho and delta: how far apart seed hits may lie and still chain, and how far
// a chain may drift across diagonals.
#pragma once

#include <cstdint>

int64_t waiting_time_distrib_2(int64_t k, double p, double alpha);

// The same quantile, given up on past `limit`: limit + 1 when the first run
// of k matches reaches probability 1 - alpha only beyond index limit. Below
// the limit the result is waiting_time_distrib_2's to the bit.
int64_t waiting_time_within(int64_t k, double p, double alpha, int64_t limit);

// The largest rho a search takes. Its diagonal tables hold rho + the query
// length slots (2^25 slots of 8 bytes per strand search at this limit).
inline constexpr int64_t kMaxRho = int64_t{1} << 24;

// randomwalk_delta's work grows as rho x: about 2.4e-6 s per unit on a
// current core, so this bound keeps it within a few tenths of a second.
inline constexpr double kMaxWalkSpread = 150000.0;

// Largest rho that randomwalk_delta takes in that time at indel fraction x.
int64_t max_rho_for_indels(double x);

// 2n + 1 probabilities of the walk's position after n steps (entry j: j - n);
// the caller std::free's the array.
double* randomwalk_probability_of_pos3(int64_t n, double x);

int64_t randomwalk_delta(int64_t rho, double x, double alpha);

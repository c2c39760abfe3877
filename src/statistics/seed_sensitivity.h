// rho and delta: how far apart seed hits may lie and still chain, and how far
// a chain may drift across diagonals.
#pragma once

#include <cstdint>

int64_t waiting_time_distrib_2(int64_t k, double p, double alpha);

// 2n + 1 probabilities of the walk's position after n steps (entry j: j - n);
// the caller std::free's the array.
double* randomwalk_probability_of_pos3(int64_t n, double x);

int64_t randomwalk_delta(int64_t rho, double x, double alpha);

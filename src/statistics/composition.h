// Composition, the matrix adjustment, lambda and K, thresholds, e-values and
// bit scores (Karlin-Altschul statistics).
#pragma once

#include <cstdint>

// Tables built once by the driver; read-only afterwards.
extern double** g_word_probabilities;     // 64 x 64, read by mutual information
extern double** g_nucleotide_frequencies; // 2 x 4, read by the run report (GC)
extern double** g_pair_probabilities;     // 4 x 4

double** computeWordMutationProbabilities(const int64_t* trinucleotide_counts /* 128 */);
double** computeNucleotideFrequencies(const int64_t* nucleotide_counts /* 8 */);
double** computePairProbabilities(double** frequencies);

// Adjusts ScoreMatrix in place; 1 if any score changed.
int64_t adjustMatrixToComposition(double** pair_probabilities);

double computeLambda(double** pair_probabilities);
double computeK(double** pair_probabilities, double lambda);

int64_t computeScoreThreshold(int64_t m, int64_t n, double K, double lambda, double E);
double computeEvalue(int64_t m, int64_t n, int64_t score, double K, double lambda);
double computeBitScore(int64_t score, double K, double lambda);

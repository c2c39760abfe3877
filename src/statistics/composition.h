// Composition, the matrix adjustment, lambda and K, thresholds, e-values and
// bit scores (Karlin-Altschul statistics).
#pragma once

#include <cstdint>

#include "common/score_matrix.h"

// The tables below are built once by the driver into the SearchSetup.
double** computeWordMutationProbabilities(const int64_t* trinucleotide_counts /* 128 */);
double** computeNucleotideFrequencies(const int64_t* nucleotide_counts /* 8 */);
double** computePairProbabilities(double** frequencies);

// Adjusts the matrix in place; 1 if any score changed.
int64_t adjustMatrixToComposition(ScoreMatrix& matrix, double** pair_probabilities);

double computeLambda(const ScoreMatrix& matrix, double** pair_probabilities);
double computeK(const ScoreMatrix& matrix, double** pair_probabilities, double lambda);

int64_t computeScoreThreshold(int64_t m, int64_t n, double K, double lambda, double E);
double computeEvalue(int64_t m, int64_t n, int64_t score, double K, double lambda);
double computeBitScore(int64_t score, double K, double lambda);

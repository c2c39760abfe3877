// Hit assembly: tuple lists become scored MAs.
#pragma once

#include <cstdint>

#include "common/feature.h"

void AlignTupleList(TupleList* list, const int8_t* Q, int64_t qlen, const int8_t* T, int64_t tlen, feature* f);
void AlignAllTupleLists(const int8_t* Q, int64_t qlen, const int8_t* T, int64_t tlen, feature* f);
void raise_score_threshold(feature* f, int64_t score);

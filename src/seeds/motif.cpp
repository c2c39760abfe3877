#include "seeds/motif.h"

#include <cstdlib>
#include <utility>

#include "common/failure.h"
#include "common/parameters.h"

std::string gp_motif[kMaxMotifs];
int64_t motif_weight[kMaxMotifs] = {};
int64_t motif_span[kMaxMotifs] = {};
int64_t motif_count = 0;
int64_t min_span = 0;
int64_t max_span = 0;

int64_t* gv_delta_shift = nullptr;

void set_default_motifs() {
  for (auto& pattern : gp_motif) pattern.clear();
  gp_motif[0] = "###-#@-##@##";
  gp_motif[1] = "###--#-#--#-###";
  motif_count = 2;
  initialise_motif();  // weights 18 and 18, spans 12 and 15
}

void initialise_motif() {
  for (int64_t s = 0; s < motif_count; ++s) {
    int64_t weight = 0;
    for (char& c : gp_motif[s]) {
      if (c == '#') weight += 2;
      else if (c == '@') weight += 1;
      else c = '-';
    }
    motif_weight[s] = weight;
    motif_span[s] = static_cast<int64_t>(gp_motif[s].size());
  }

  min_span = motif_count > 0 ? motif_span[0] : 0;
  max_span = min_span;
  for (int64_t s = 1; s < motif_count; ++s) {
    if (motif_span[s] < min_span) min_span = motif_span[s];
    if (motif_span[s] > max_span) max_span = motif_span[s];
  }

  // Exchange sort by span: a seed moves only past strictly longer ones, so
  // seeds of equal span keep the order they were given in.
  for (int64_t i = 1; i < motif_count; ++i) {
    for (int64_t j = 0; j < i; ++j) {
      if (motif_span[j] > motif_span[i]) {
        std::swap(gp_motif[j], gp_motif[i]);
        std::swap(motif_weight[j], motif_weight[i]);
        std::swap(motif_span[j], motif_span[i]);
      }
    }
  }
}

void initialise_deltashift() {
  if (gv_delta_shift != nullptr) return;
  static constexpr const char* kMessage =
      "* Allocation Error :\"gv_delta_shift\", function \"\"initialise_deltashift\"()\"\n";
  const int64_t delta = g_parameters.delta;
  if (delta < 0) fatal("%s", kMessage);
  const int64_t entries = 2 * delta + 1;
  gv_delta_shift = static_cast<int64_t*>(
      alloc_or_die(checked_bytes(static_cast<size_t>(entries), sizeof(int64_t), kMessage), kMessage));
  // 0, -1, +1, -2, +2, ...: nearer diagonals are tried first.
  for (int64_t k = 1; k <= entries; ++k) {
    const int64_t sign = (k % 2 == 1) ? 1 : -1;
    gv_delta_shift[k - 1] = (k * sign) / 2;
  }
}

void reset_deltashift() {
  std::free(gv_delta_shift);
  gv_delta_shift = nullptr;
}

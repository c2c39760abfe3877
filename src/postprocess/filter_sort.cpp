#include "postprocess/filter_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/alignment_records.h"
#include "common/direct_table.h"

namespace {

// Every sort starts at this bit, so keys compare as their value mod 2^31.
constexpr int64_t kTopBit = 1073741824;

int64_t key_score(const SearchSetup& /*setup*/, const MA* ma) { return ma->score; }
int64_t key_entropy(const SearchSetup& /*setup*/, const MA* ma) { return static_cast<int64_t>(1000.0f * ma->entropy); }
int64_t key_mutual_info(const SearchSetup& /*setup*/, const MA* ma) {
  return static_cast<int64_t>(1000.0f * ma->mutual_info);
}
int64_t key_score_entropy(const SearchSetup& /*setup*/, const MA* ma) {
  return static_cast<int64_t>(static_cast<float>(ma->score) * ma->entropy);
}
// Chunk size minus the end on the forward strand: earlier ends first.
int64_t key_query_position(const SearchSetup& setup, const MA* ma) {
  return ma->reverse ? ma->left1 : setup.first_file.chunksize[ma->query_chunk] - ma->right1;
}
int64_t key_text_position(const SearchSetup& /*setup*/, const MA* ma) { return 2147483647 - ma->left2; }

int64_t substitutions(const MA* ma) { return static_cast<int64_t>(ma->transitions + ma->transversions); }

// The identity keys: 1000 - 1000 * differences / length, and 0 for an MA
// with nothing on the side measured (no length to divide by).
int64_t per_mille_identity(int64_t differences, int64_t length) {
  if (length == 0) return 0;
  return 1000 - (1000 * differences) / length;
}
int64_t key_alignment_identity(const SearchSetup& /*setup*/, const MA* ma) {
  return per_mille_identity(substitutions(ma) + static_cast<int64_t>(ma->indels),
                            static_cast<int64_t>(ma->q_base_insert) + ma->right2 - ma->left2);
}
int64_t key_query_identity(const SearchSetup& /*setup*/, const MA* ma) {
  return per_mille_identity(substitutions(ma) + static_cast<int64_t>(ma->q_base_insert),
                            std::llabs(ma->right1 - ma->left1));
}
int64_t key_text_identity(const SearchSetup& /*setup*/, const MA* ma) {
  return per_mille_identity(substitutions(ma) + static_cast<int64_t>(ma->t_base_insert), ma->right2 - ma->left2);
}

int64_t chunk_query(const SearchSetup& /*setup*/, const MA* ma) { return ma->query_chunk; }
int64_t chunk_text(const SearchSetup& /*setup*/, const MA* ma) { return ma->chunk; }
// One value per (text chunk, query chunk) pair: the factor is at least the
// number of query chunks, so two different pairs never share a key.
int64_t chunk_both(const SearchSetup& setup, const MA* ma) {
  const int64_t factor = setup.second_file.chunk_count > setup.first_file.chunk_count ? setup.second_file.chunk_count
                                                                                       : setup.first_file.chunk_count;
  return ma->chunk * factor + ma->query_chunk;
}

SortKey sort_key(const SearchSetup& setup) { return sort_key_table[setup.options.sort_criterion]; }

// A plain list segment under construction.
struct Chain {
  MA* first = nullptr;
  MA* last = nullptr;
  void append(MA* from, MA* to) {
    if (first == nullptr) first = from;
    else last->next = from;
    last = to;
  }
};

void radix_sort(const SearchSetup& setup, MA** first, MA** last, int64_t bit, SortKey key, SortKey chunk_key) {
  Chain ones, zeros;
  int64_t ones_units = 0;
  int64_t zeros_units = 0;
  MA* const stop = *last;
  for (MA* cur = *first; cur != nullptr;) {
    // With blocks, a maximal run of equal chunk keys moves as one unit,
    // placed by its first MA's key.
    MA* run_end = cur;
    if (chunk_key != nullptr) {
      while (run_end != stop && run_end->next != nullptr &&
             chunk_key(setup, run_end->next) == chunk_key(setup, run_end))
        run_end = run_end->next;
    }
    MA* next = run_end == stop ? nullptr : run_end->next;
    if ((key(setup, cur) & bit) != 0) {
      ones.append(cur, run_end);
      ++ones_units;
    } else {
      zeros.append(cur, run_end);
      ++zeros_units;
    }
    cur = next;
  }
  if (ones.last != nullptr) ones.last->next = nullptr;
  if (zeros.last != nullptr) zeros.last->next = nullptr;
  const int64_t lower = bit >> 1;
  // A part of one unit is already in order.
  if (lower != 0 && ones_units > 1) radix_sort(setup, &ones.first, &ones.last, lower, key, chunk_key);
  if (lower != 0 && zeros_units > 1) radix_sort(setup, &zeros.first, &zeros.last, lower, key, chunk_key);

  Chain all;
  if (ones.first != nullptr) all.append(ones.first, ones.last);
  if (zeros.first != nullptr) all.append(zeros.first, zeros.last);
  if (all.last != nullptr) all.last->next = nullptr;
  *first = all.first;
  *last = all.last;
}

// Merges list a into list b, element by element, keeping each list's order;
// `a_first(x, y)` says whether a's x goes before b's y.
template <typename Before>
void merge_lists(MA* a, MA* a_last, MA* b, MA* b_last, Before a_first, MA** first, MA** last) {
  Chain out;
  while (a != nullptr && b != nullptr) {
    if (a_first(a, b)) {
      MA* next = a->next;
      out.append(a, a);
      a = next;
    } else {
      MA* next = b->next;
      out.append(b, b);
      b = next;
    }
  }
  if (a != nullptr) out.append(a, a_last);
  else if (b != nullptr) out.append(b, b_last);
  out.last->next = nullptr;
  *first = out.first;
  *last = out.last;
}

void write_corrupted_list_warning() {
  std::fputs("* Warning : \"MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted\" \n", stderr);
}

// e log2 e, as every entropy term is written.
double information_term(double e) { return e * std::log(e) / std::log(2.0); }

}  // namespace

const SortKey sort_key_table[9] = {
    key_score,          key_entropy,         key_mutual_info,         key_score_entropy, key_query_position,
    key_text_position,  key_alignment_identity, key_query_identity,   key_text_identity,
};

const SortKey chunk_key_table[9] = {
    nullptr, nullptr, nullptr, nullptr, chunk_query, chunk_text, chunk_query, chunk_text, chunk_both,
};

double trinucleotide_entropy(const int64_t* counters) {
  int64_t n = 0;
  for (int k = 0; k < 64; ++k) n += counters[k];
  if (n == 0) return 0.0;
  double sum = 0.0;
  for (int k = 0; k < 64; ++k) {
    if (counters[k] > 0) sum += information_term(static_cast<double>(counters[k]) / static_cast<double>(n));
  }
  return -sum;
}

double** word_pair_information(double** word_probabilities) {
  double** terms = double_directtable(64, 64);
  for (int u = 0; u < 64; ++u) {
    for (int v = 0; v < 64; ++v) {
      const double e = word_probabilities[u][v];
      terms[u][v] = e > 0.0 ? information_term(e) : 0.0;
    }
  }
  return terms;
}

// The counted pairs in row order, each row's columns in increasing order
// (the order of the sum, which rounding makes matter).
double mutual_information(const ReconstructionCounts& f, double** word_probabilities, double** word_information) {
  const auto& counters = f.trinucleotide_pairs;
  int64_t n = 0;
  for (int u = 0; u < 64; ++u)
    for (uint64_t bits = f.pair_rows[u]; bits != 0; bits &= bits - 1) n += counters[u][__builtin_ctzll(bits)];
  if (n == 0) return 0.0;
  double sum = 0.0;
  for (int u = 0; u < 64; ++u) {
    for (uint64_t bits = f.pair_rows[u]; bits != 0; bits &= bits - 1) {
      const int v = __builtin_ctzll(bits);
      if (counters[u][v] == 0) continue;
      // A word pair the composition never saw (probability 0) adds 0, the
      // limit of e ln e, instead of 0 * -inf.
      if (u == v) sum += information_term(static_cast<double>(counters[u][v]) / static_cast<double>(n));
      else if (word_probabilities[u][v] > 0.0) sum += word_information[u][v];
    }
  }
  return sum;
}

void clear_pair_counts(ReconstructionCounts& f) {
  for (int u = 0; u < 64; ++u) {
    for (uint64_t bits = f.pair_rows[u]; bits != 0; bits &= bits - 1) f.trinucleotide_pairs[u][__builtin_ctzll(bits)] = 0;
    f.pair_rows[u] = 0;
  }
}

int64_t filter_MA(const SearchSetup& setup, ReconstructionCounts& counts, MA* ma, int64_t score_threshold,
                  const int8_t* query, const int8_t* text) {
  ReconstructionCounts* f = &counts;
  if (ma->score <= score_threshold) return 1;

  std::memset(ma->mutations1, 0, sizeof ma->mutations1);
  std::memset(ma->mutations2, 0, sizeof ma->mutations2);
  ma->transitions = 0;
  ma->transversions = 0;
  ma->indels = 0;
  ma->q_base_insert = 0;
  ma->t_base_insert = 0;
  ma->q_num_insert = 0;
  ma->t_num_insert = 0;
  std::memset(f->query_trinucleotides, 0, sizeof f->query_trinucleotides);
  std::memset(f->text_trinucleotides, 0, sizeof f->text_trinucleotides);
  std::memset(f->match_trinucleotides, 0, sizeof f->match_trinucleotides);
  clear_pair_counts(*f);

  MA_stats(setup.scoring, query, text, ma, f);

  double entropy = trinucleotide_entropy(f->match_trinucleotides);
  const double q = trinucleotide_entropy(f->query_trinucleotides);
  const double t = trinucleotide_entropy(f->text_trinucleotides);
  if (q < entropy) entropy = q;
  if (t < entropy) entropy = t;
  ma->entropy = static_cast<float>(entropy);
  ma->mutual_info = static_cast<float>(mutual_information(*f, setup.word_probabilities, setup.word_information));
  return setup.options.min_entropy > static_cast<double>(ma->entropy) ? 1 : 0;
}

void filter_MA_list(const SearchSetup& setup, MAList& list, int64_t score_threshold, ReconstructionCounts& counts,
                    const int8_t* query, const int8_t* text_data, const int64_t* text_chunkstart) {
  MA* kept_last = nullptr;
  MA* cur = list.first;
  list.first = nullptr;
  while (cur != nullptr) {
    MA* next = cur->next;
    if (filter_MA(setup, counts, cur, score_threshold, query, text_data + text_chunkstart[cur->chunk]) != 0) {
      FreeMA(cur);
    } else {
      if (kept_last == nullptr) list.first = cur;
      else kept_last->next = cur;
      kept_last = cur;
    }
    cur = next;
  }
  if (kept_last != nullptr) kept_last->next = nullptr;
  list.last = kept_last;
}

namespace {

// The bitwise sort's order without its passes: that sort splits the list on
// each bit from `bit` down, ones before zeros, keeping the order within each
// part, which is the list ordered by the key's bits bit .. 0, highest first,
// stably. Each key is read once instead of once per bit, and the list is
// relinked once.
void stable_key_sort(const SearchSetup& setup, MA** first, MA** last, int64_t bit, SortKey key) {
  const int64_t bits = bit | (bit - 1);
  std::vector<std::pair<int64_t, MA*>> keyed;
  for (MA* cur = *first;; cur = cur->next) {
    keyed.emplace_back(key(setup, cur) & bits, cur);
    if (cur == *last) break;
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i + 1 < keyed.size(); ++i) keyed[i].second->next = keyed[i + 1].second;
  keyed.back().second->next = nullptr;
  *first = keyed.front().second;
  *last = keyed.back().second;
}

}  // namespace

void RadixSort_MAList(const SearchSetup& setup, MA** first, MA** last, int64_t bit, int64_t block) {
  if (*first == nullptr) {
    *last = nullptr;
    return;
  }
  SortKey chunk_key = block != 0 ? chunk_key_table[setup.options.sort_group] : nullptr;
  if (chunk_key == nullptr && bit > 0) stable_key_sort(setup, first, last, bit, sort_key(setup));
  else radix_sort(setup, first, last, bit, sort_key(setup), chunk_key);
}

void sort_feature_MAs(const SearchSetup& setup, MAList& list) {
  if (list.first == nullptr) return;
  if (setup.options.sort_code <= 19) {
    RadixSort_MAList(setup, &list.first, &list.last, kTopBit, 0);
    return;
  }
  // Each run of one text chunk is sorted alone; the runs keep their order.
  Chain all;
  for (MA* cur = list.first; cur != nullptr;) {
    MA* run_end = cur;
    while (run_end->next != nullptr && run_end->next->chunk == cur->chunk) run_end = run_end->next;
    MA* next = run_end->next;
    run_end->next = nullptr;
    MA* run_first = cur;
    MA* run_last = run_end;
    if (run_first != run_last) RadixSort_MAList(setup, &run_first, &run_last, kTopBit, 0);
    all.append(run_first, run_last);
    cur = next;
  }
  all.last->next = nullptr;
  list.first = all.first;
  list.last = all.last;
}

void merge_strand_MALists(const SearchSetup& setup, MAList& forward, MAList& reverse, MAList* merged) {
  MA* a = forward.first;
  MA* b = reverse.first;
  if (a == nullptr || b == nullptr) {
    *merged = a != nullptr ? forward : reverse;
    return;
  }
  const SortKey key = sort_key(setup);
  // On equal keys the reverse strand's MA comes first.
  if (setup.options.sort_code <= 19) {
    merge_lists(a, forward.last, b, reverse.last,
                [&](const MA* x, const MA* y) { return key(setup, x) > key(setup, y); }, &merged->first,
                &merged->last);
  } else {
    merge_lists(
        a, forward.last, b, reverse.last,
        [&](const MA* x, const MA* y) {
          return x->chunk < y->chunk || (x->chunk == y->chunk && key(setup, x) > key(setup, y));
        },
        &merged->first, &merged->last);
  }
}

void MergeSort_MALists(const SearchSetup& setup, MAList incoming, ResultList& result) {
  std::lock_guard<std::mutex> lock(result.mutex);
  MA* first = incoming.first;
  MA* last = incoming.last;
  MA*& result_first = result.list.first;
  MA*& result_last = result.list.last;
  if (first == nullptr) return;
  if (result_first == nullptr) {
    result_first = first;
    result_last = last;
    return;
  }
  const SortKey key = sort_key(setup);
  switch (setup.options.sort_group) {
    case 0:
      // On equal keys the MA already in the result stays first.
      merge_lists(
          first, last, result_first, result_last,
          [&](const MA* x, const MA* y) { return key(setup, x) > key(setup, y); }, &result_first, &result_last);
      return;
    case 2:
    case 5:
      merge_lists(
          first, last, result_first, result_last,
          [&](const MA* x, const MA* y) {
            return x->chunk < y->chunk || (x->chunk == y->chunk && key(setup, x) > key(setup, y));
          },
          &result_first, &result_last);
      return;
    default:
      break;
  }
  // The incoming list is one block, placed among the result's query chunks.
  if (result_last->query_chunk < first->query_chunk) {
    result_last->next = first;
    result_last = last;
    last->next = nullptr;
    return;
  }
  if (result_first->query_chunk > last->query_chunk) {
    last->next = result_first;
    result_first = first;
    return;
  }
  if (last->next != nullptr) write_corrupted_list_warning();
  MA* before = nullptr;
  MA* at = result_first;
  while (at != nullptr && at->query_chunk < first->query_chunk) {
    before = at;
    at = at->next;
  }
  last->next = at;
  if (before == nullptr) result_first = first;
  else before->next = first;
  if (at == nullptr) result_last = last;
}

#include "hits/batch.h"

#include <algorithm>

#include "common/alignment_records.h"
#include "common/thread_start.h"

namespace {

// A part is worth a thread from this many tuples on.
constexpr int64_t kTuplesPerPart = 512;

// raise_score_threshold raises the threshold only for a class whose top
// lies above it and whose count passes max_output: whether some such class
// passes it once added(cls) more candidates are counted in it.
template <class Added>
bool some_class_passes(const AssemblyOutput& own, int64_t max_output, Added added) {
  for (int64_t cls = 0; cls < 64; ++cls) {
    const int64_t top = static_cast<int64_t>((uint64_t{1} << cls) - 1);
    if (own.score_threshold < top && own.MAcount[cls] + added(cls) > max_output) return true;
  }
  return false;
}

// Whether the -O limit could raise the threshold while `candidates` more
// candidates are counted: every extended candidate takes at least one
// tuple, so a batch of n tuples counts at most n. When no class can get
// there, the threshold stays as it is for the whole batch, whatever the
// order of the lists.
bool limit_may_be_reached(const AssemblyOutput& own, int64_t max_output, int64_t candidates) {
  return some_class_passes(own, max_output, [candidates](int64_t) { return candidates; });
}

// Whether the candidates the parts of a trial counted would have raised the
// threshold in one thread: the classes only grow, so a class passes the
// limit during the batch exactly when its count at the end does.
bool trial_passes_limit(const BatchHandOver& hand_over, const AssemblyOutput& own, int64_t max_output) {
  return some_class_passes(own, max_output, [&hand_over](int64_t cls) {
    int64_t count = hand_over.first_trial->out.MAcount[cls];
    for (const std::unique_ptr<AssemblyHelper>& h : hand_over.helpers) count += h->out.MAcount[cls];
    return count;
  });
}

// The batch as handed over, in the scan's pool, for a trial that may fail.
TupleList* copy_batch(TuplePool& pool, const TupleList* lists) {
  TupleList* first = nullptr;
  TupleList* last = nullptr;
  for (const TupleList* l = lists; l != nullptr; l = l->next) {
    Tuple* head = nullptr;
    Tuple* tail = nullptr;
    for (const Tuple* t = l->head; t != nullptr; t = t->next) {
      uint64_t index = 0;
      Tuple* copy = pool_tuple(&pool, t->end, t->diag, t->size, &index);
      if (tail != nullptr) tail->next = copy;
      else head = copy;
      tail = copy;
    }
    TupleList* list = pool_list(&pool, head);
    if (last != nullptr) last->next = list;
    else first = list;
    last = list;
  }
  return first;
}

// A trial record's results dropped: its MAs freed, its counts cleared (its
// processor time and returned records go where every part's go).
void drop_trial(AssemblyOutput& out) {
  free_MA_list(out.mas);
  out.align_tested = out.align_detected = 0;
  for (int64_t& count : out.MAcount) count = 0;
}

// Keeps the trial's parts, or drops them and assembles the copy into `own`;
// the copy's records end on own.returns either way.
void settle_trial(BatchHandOver& hand_over, AssemblyOutput& own) {
  const SearchSetup& setup = *hand_over.trial_setup;
  TupleList* copy = hand_over.trial_copy;
  hand_over.trial_copy = nullptr;
  if (trial_passes_limit(hand_over, own, setup.options.max_output)) {
    drop_trial(hand_over.first_trial->out);
    for (const std::unique_ptr<AssemblyHelper>& h : hand_over.helpers) drop_trial(h->out);
    AlignTupleLists(setup, hand_over.trial_job, copy, own);
    hand_over.trials_redone += 1;
    return;
  }
  while (copy != nullptr) {
    TupleList* next = copy->next;
    pool_release_chain(&own.returns, copy->head);
    pool_release_list(&own.returns, copy);
    copy = next;
  }
  hand_over.trials_kept += 1;
}

// After the join: a part's MAs follow the strand's, its counts and score
// classes are added, its processor time goes to the strand's clock and its
// returned records back into the pool.
void take_part(AssemblyOutput& part, AssemblyOutput& own, TuplePool& pool, StrandClocks& clocks) {
  if (part.mas.first != nullptr) {
    if (own.mas.last != nullptr) own.mas.last->next = part.mas.first;
    else own.mas.first = part.mas.first;
    own.mas.last = part.mas.last;
  }
  part.mas = MAList{};
  own.align_tested += part.align_tested;
  own.align_detected += part.align_detected;
  part.align_tested = part.align_detected = 0;
  for (int64_t cls = 0; cls < 64; ++cls) {
    own.MAcount[cls] += part.MAcount[cls];
    part.MAcount[cls] = 0;
  }
  clocks.cpu_align += part.cpu_align;
  part.cpu_align = 0;
  pool_reclaim(&pool, &part.returns);
}

// An assembly thread that started on a slot gives it back when done.
void assemble_part(const SearchSetup* setup, AssemblyJob job, TupleList* lists, AssemblyOutput* out,
                   ThreadBudget* budget) {
  AlignRipeTupleLists(setup, job, lists, out);
  if (budget != nullptr) give_slot(*budget);
}

}  // namespace

int64_t assembly_parts_for(int64_t threads, int64_t scans) {
  scans = std::max<int64_t>(scans, 1);
  return std::clamp<int64_t>((threads - scans) / scans, 1, kMaxAssemblyParts);
}

// Two strands of one chunk.
int64_t default_assembly_parts() { return assembly_parts_for(processors_available(), 2); }

void prepare_hand_over(BatchHandOver& hand_over, int64_t parts, ThreadBudget* budget) {
  hand_over.budget = budget;
  parts = std::clamp<int64_t>(parts, 1, kMaxAssemblyParts);
  // A helper's work buffer is allocated by its first assembly: a scan of a
  // short chunk splits no batch, and its helpers would only cost the
  // allocation.
  for (int64_t k = 1; k < parts; ++k) hand_over.helpers.push_back(std::make_unique<AssemblyHelper>());
}

void hand_over_batch(BatchHandOver& hand_over, const SearchSetup& setup, const AssemblyJob& job, TupleList* ripe,
                     int64_t handed, AssemblyOutput& own, TuplePool& pool) {
  if (handed < kTuplesPerPart) {
    // Too small to be worth a thread (short chunks hand over many such).
    AlignTupleLists(setup, job, ripe, own);
    return;
  }
  int64_t parts = std::min<int64_t>(static_cast<int64_t>(hand_over.helpers.size()) + 1, handed / kTuplesPerPart);

  int64_t slots = parts;
  if (hand_over.budget != nullptr) {
    slots = 0;
    while (slots < parts && try_take_slot(*hand_over.budget)) ++slots;
    if (slots == 0) {
      // The scan's own time: its caller charges it to the assembly.
      AlignTupleLists(setup, job, ripe, own);
      return;
    }
  }
  parts = slots;
  const bool trial = parts > 1 && limit_may_be_reached(own, setup.options.max_output, handed);
  if (trial) {
    hand_over.trial_copy = copy_batch(pool, ripe);
    hand_over.trial_job = job;
    hand_over.trial_setup = &setup;
    if (hand_over.first_trial == nullptr) hand_over.first_trial = std::make_unique<AssemblyHelper>();
  }

  // Contiguous runs of lists of about handed / parts tuples each; part 0 is
  // the first run and stays with the strand's own output (on trial, with a
  // record of its own).
  TupleList* part_first[kMaxAssemblyParts] = {ripe};
  if (parts > 1) {
    int64_t seen = 0;
    int64_t next_part = 1;
    for (TupleList* l = ripe; l != nullptr && next_part < parts;) {
      for (const Tuple* t = l->head; t != nullptr; t = t->next) ++seen;
      TupleList* next = l->next;
      if (seen * parts >= handed * next_part && next != nullptr) {
        part_first[next_part++] = next;
        l->next = nullptr;
      }
      l = next;
    }
    parts = next_part;
    hand_over.split_batches += 1;
  }
  if (hand_over.budget != nullptr) {
    for (int64_t k = parts; k < slots; ++k) give_slot(*hand_over.budget);
  }
  // A trial is quiet: a part that raises its threshold has passed the limit
  // alone, so the batch is assembled again, which raises it and tells.
  for (int64_t k = 1; k < parts; ++k) {
    AssemblyHelper& h = *hand_over.helpers[static_cast<size_t>(k - 1)];
    h.out.score_threshold = own.score_threshold;
    h.out.quiet = trial || own.quiet;
    h.thread = start_thread_or_die(assemble_part, &setup, job, part_first[k], &h.out, hand_over.budget);
  }
  AssemblyOutput* first_out = &own;
  if (trial) {
    first_out = &hand_over.first_trial->out;
    first_out->score_threshold = own.score_threshold;
    first_out->quiet = true;
  }
  hand_over.primary = start_thread_or_die(assemble_part, &setup, job, part_first[0], first_out, hand_over.budget);
}

void join_batch(BatchHandOver& hand_over, AssemblyOutput& own, TuplePool& pool, StrandClocks& clocks) {
  if (hand_over.primary.joinable()) {
    // Helpers run only beside a primary thread: all are waited for here.
    if (hand_over.budget != nullptr) give_slot(*hand_over.budget);
    hand_over.primary.join();
    for (const std::unique_ptr<AssemblyHelper>& h : hand_over.helpers) {
      if (h->thread.joinable()) h->thread.join();
    }
    if (hand_over.budget != nullptr) take_slot(*hand_over.budget);
  }
  if (hand_over.trial_copy != nullptr) settle_trial(hand_over, own);
  clocks.cpu_align += own.cpu_align;
  own.cpu_align = 0;
  pool_reclaim(&pool, &own.returns);
  // In part order (on trial, from the first part's record); a helper that
  // had no part adds nothing.
  if (hand_over.first_trial != nullptr) take_part(hand_over.first_trial->out, own, pool, clocks);
  for (const std::unique_ptr<AssemblyHelper>& h : hand_over.helpers) take_part(h->out, own, pool, clocks);
}

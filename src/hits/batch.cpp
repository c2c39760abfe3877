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

// Whether the candidates the runs of a trial counted would have raised the
// threshold in one thread: the classes only grow, so a class passes the
// limit during the batch exactly when its count at the end does.
bool trial_passes_limit(const BatchRuns& runs, const AssemblyOutput& own, int64_t max_output) {
  return some_class_passes(own, max_output, [&runs](int64_t cls) {
    int64_t count = 0;
    for (size_t r = 0; r < runs.count; ++r) count += runs.outs[r].MAcount[cls];
    return count;
  });
}

// The batch as handed over (its runs in order), in the scan's pool, for a
// trial that may fail.
TupleList* copy_batch(TuplePool& pool, TupleList* const* runs, size_t count) {
  TupleList* first = nullptr;
  TupleList* last = nullptr;
  for (size_t r = 0; r < count; ++r) {
    for (const TupleList* l = runs[r]; l != nullptr; l = l->next) {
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
  }
  return first;
}

// A trial run's results dropped: its MAs freed, its counts cleared (its
// processor time and returned records go where every run's go).
void drop_trial(AssemblyOutput& out) {
  free_MA_list(out.mas);
  out.align_tested = out.align_detected = 0;
  for (int64_t& count : out.MAcount) count = 0;
}

// Keeps the trial's runs, or drops them and assembles the copy into `own`;
// the copy's records end on own.returns either way.
void settle_trial(BatchHandOver& hand_over, AssemblyOutput& own) {
  const SearchSetup& setup = *hand_over.trial_setup;
  TupleList* copy = hand_over.trial_copy;
  hand_over.trial_copy = nullptr;
  if (trial_passes_limit(hand_over.runs, own, setup.options.max_output)) {
    for (size_t r = 0; r < hand_over.runs.count; ++r) drop_trial(hand_over.runs.outs[r]);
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

// After the join: a run's MAs follow the strand's, its counts and score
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

// Takes runs until none is left, each assembled into its record with the
// work buffer `buffer` lent to it. `timed`: the run's processor time goes
// into its record (a thread of its own); else the caller's clock pays for it.
void assemble_runs(BatchRuns& runs, std::unique_ptr<int64_t, FreeCells>& buffer, bool timed) {
  for (size_t r = runs.next++; r < runs.count; r = runs.next++) {
    AssemblyOutput& out = runs.outs[r];
    out.buffer01 = std::move(buffer);
    if (timed) AlignRipeTupleLists(runs.setup, runs.job, runs.lists[r], &out);
    else AlignTupleLists(*runs.setup, runs.job, runs.lists[r], out);
    buffer = std::move(out.buffer01);
  }
}

void run_helper(BatchRuns* runs, AssemblyHelper* helper, ThreadBudget* budget) {
  assemble_runs(*runs, helper->buffer, true);
  if (budget != nullptr) give_slot(*budget);
}

// Cuts `ripe` into up to `wanted` runs of contiguous lists of about
// handed / wanted tuples each; returns how many it made.
size_t cut_runs(TupleList* ripe, int64_t handed, int64_t wanted, TupleList** first) {
  first[0] = ripe;
  int64_t seen = 0;
  int64_t next_run = 1;
  for (TupleList* l = ripe; l != nullptr && next_run < wanted;) {
    for (const Tuple* t = l->head; t != nullptr; t = t->next) ++seen;
    TupleList* next = l->next;
    if (seen * wanted >= handed * next_run && next != nullptr) {
      first[next_run++] = next;
      l->next = nullptr;
    }
    l = next;
  }
  return static_cast<size_t>(next_run);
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
  hand_over.parts = parts;
  // A helper's work buffer is allocated by its first assembly: a scan of a
  // short chunk splits no batch, and its helpers would only cost the
  // allocation.
  if (parts > 1) {
    for (int64_t k = 0; k < parts; ++k) hand_over.helpers.push_back(std::make_unique<AssemblyHelper>());
  }
}

void hand_over_batch(BatchHandOver& hand_over, const SearchSetup& setup, const AssemblyJob& job, TupleList* ripe,
                     int64_t handed, AssemblyOutput& own, TuplePool& pool) {
  if (handed < kTuplesPerPart) {
    // Too small to be worth a thread (short chunks hand over many such).
    AlignTupleLists(setup, job, ripe, own);
    return;
  }
  int64_t parts = std::min<int64_t>(hand_over.parts, handed / kTuplesPerPart);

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
  if (hand_over.helpers.empty()) {
    hand_over.primary = start_thread_or_die(assemble_part, &setup, job, ripe, &own, hand_over.budget);
    return;
  }

  BatchRuns& runs = hand_over.runs;
  runs.count = cut_runs(ripe, handed, kRunsPerPart * slots, runs.lists);
  runs.next = 0;
  runs.setup = &setup;
  runs.job = job;
  const bool trial = limit_may_be_reached(own, setup.options.max_output, handed);
  if (trial) {
    hand_over.trial_copy = copy_batch(pool, runs.lists, runs.count);
    hand_over.trial_job = job;
    hand_over.trial_setup = &setup;
  }
  // A trial is quiet: a run that raises its threshold has passed the limit
  // alone, so the batch is assembled again, which raises it and tells.
  for (size_t r = 0; r < runs.count; ++r) {
    runs.outs[r].score_threshold = own.score_threshold;
    runs.outs[r].quiet = trial || own.quiet;
  }
  hand_over.split_batches += 1;
  const int64_t threads = std::min<int64_t>(slots, static_cast<int64_t>(runs.count));
  if (hand_over.budget != nullptr) {
    for (int64_t k = threads; k < slots; ++k) give_slot(*hand_over.budget);
  }
  for (int64_t k = 0; k < threads; ++k) {
    AssemblyHelper& h = *hand_over.helpers[static_cast<size_t>(k)];
    h.thread = start_thread_or_die(run_helper, &runs, &h, hand_over.budget);
  }
}

void join_batch(BatchHandOver& hand_over, AssemblyOutput& own, TuplePool& pool, StrandClocks& clocks) {
  if (hand_over.primary.joinable()) {
    if (hand_over.budget != nullptr) give_slot(*hand_over.budget);
    hand_over.primary.join();
    if (hand_over.budget != nullptr) take_slot(*hand_over.budget);
  }
  BatchRuns& runs = hand_over.runs;
  if (runs.count > 0) {
    // Rather than wait, the scan assembles what is left of the batch.
    assemble_runs(runs, own.buffer01, false);
    if (hand_over.budget != nullptr) give_slot(*hand_over.budget);
    for (const std::unique_ptr<AssemblyHelper>& h : hand_over.helpers) {
      if (h->thread.joinable()) h->thread.join();
    }
    if (hand_over.budget != nullptr) take_slot(*hand_over.budget);
    if (hand_over.trial_copy != nullptr) settle_trial(hand_over, own);
  }
  clocks.cpu_align += own.cpu_align;
  own.cpu_align = 0;
  pool_reclaim(&pool, &own.returns);
  // In run order; a dropped trial's runs add nothing.
  for (size_t r = 0; r < runs.count; ++r) take_part(runs.outs[r], own, pool, clocks);
  runs.count = 0;
}

bool batch_running(const BatchHandOver& hand_over) { return hand_over.primary.joinable() || hand_over.runs.count > 0; }

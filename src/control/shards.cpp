/*
 * Splits one search into shards and joins the part files they write. run_shard plans the whole
 * search, drops the other shards' chunks from the worker lists, and stores each remaining chunk's
 * alignments and counts. run_merge checks the parts against each other, rebuilds the set-up from
 * the words they carry and plans again. Both sides must reach the same plan, because the merge
 * recomputes each chunk's shard and worker and compares them with the part. Arrays such as member,
 * worker, found and again are indexed by position in merge_order, not by chunk number.
 */
#include "control/shards.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/alignment_records.h"
#include "common/failure.h"
#include "control/driver.h"
#include "control/options.h"
#include "control/report.h"
#include "control/workers.h"
#include "output/part_file.h"
#include "output/sam.h"
#include "postprocess/filter_sort.h"

namespace {

bool is_word(const char* a, const char* short_word, const char* long_word) {
  return std::strcmp(a, short_word) == 0 || std::strcmp(a, long_word) == 0;
}

// The worker each planned chunk belongs to, by position in merge_order.
std::vector<int64_t> workers_by_position(const SearchRun& run) {
  // With merge_order {2, 5, 7} and chunk 5 alone in worker 1's list, the result is {0, 1, 0}.
  std::vector<int64_t> worker(run.merge_order.size(), 0);
  for (int64_t w = 0; w < 2; ++w) {
    for (const int64_t c : run.worker_chunks[w]) worker[plan_position(run, c)] = w;
  }
  return worker;
}

// The checksum takes in letters and record names, so it can tell apart files that agree in size
// and record count. It reads the data as it stands, so shard and merge must both call this at the
// same stage of preparing the sequences.
PartInput input_of(const SeqFile& f) {
  PartInput in;
  in.letters = f.size;
  in.records = f.chunk_count;
  in.checksum = part_checksum(f.data, f.size, f.chunkname, f.chunk_count);
  return in;
}

// Unlike option_error this needs no set-up and prints no usage text, so it also works while the
// merge's own words are being read.
[[noreturn]] void merge_error(const std::string& text) {
  lock_for_exit();
  std::fputs("** ERROR:\n  ", stderr);
  std::fputs(text.c_str(), stderr);
  std::fputs("\n", stderr);
  exit_locked(1);
}

// The merge adds up the tallies of all planned chunks itself; anything a repeated search had left
// in these counters would be counted twice.
void clear_counters(StrandRecords& r) {
  r.scan.keys_removed = r.scan.single_hits = r.scan.single_hit_tests = r.scan.single_hit_exts = 0;
  r.scan.chains_built = 0;
  r.assembly.align_tested = r.assembly.align_detected = 0;
  r.grouping.grouping_tests = r.grouping.align_linked = r.grouping.align_postpros = 0;
  r.clocks.cpu_preproc = r.clocks.cpu_hits = r.clocks.cpu_align = r.clocks.cpu_postproc = 0;
}

}  // namespace

bool merge_requested(int argc, char** argv) {
  // The word counts wherever it stands, even in the place of another option's value.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--merge") == 0) return true;
  }
  return false;
}

// Chunks of 50, 30 and 40 letters over two shards: 50 goes to shard 1, 30 to shard 2, and 40 to
// shard 2 as 30 < 50, so k = 2 gives {0, 1, 1}. min_element returns the first of equal loads, so a
// tie goes to the lower shard and every run splits alike. k counts from 1 and n must be at least
// 1; with more shards than chunks, some get none.
std::vector<char> shard_members(const SeqFile& first, const std::vector<int64_t>& planned, int64_t k, int64_t n) {
  std::vector<int64_t> letters(static_cast<size_t>(n), 0);
  std::vector<char> member(planned.size(), 0);
  for (size_t pos = 0; pos < planned.size(); ++pos) {
    const size_t lightest = static_cast<size_t>(std::min_element(letters.begin(), letters.end()) - letters.begin());
    letters[lightest] += first.chunksize[planned[pos]];
    member[pos] = static_cast<int64_t>(lightest) == k - 1;
  }
  return member;
}

std::vector<std::string> result_words(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // These options may differ between the shards of one run; leaving them out lets run_merge
    // compare the word lists directly. --shard has no short form, so it is passed twice.
    const bool valued = is_word(a, "--shard", "--shard") || is_word(a, "-o", "--output") || is_word(a, "-P", "--threads");
    if (valued) {
      ++i;
      continue;
    }
    words.emplace_back(a);
  }
  return words;
}

int run_shard(const SearchSetup& setup, ResultFile& out, int argc, char** argv) {
  const Parameters& P = setup.options;
  SearchRun run(setup);
  const time_t start = std::time(nullptr);
  prepare_search(setup, run);

  // Shares are dealt over the full plan, so this must follow prepare_search and use merge_order
  // before any chunk is dropped.
  const std::vector<char> member = shard_members(setup.first_file, run.merge_order, P.shard_index, P.shard_count);
  const std::vector<int64_t> worker = workers_by_position(run);
  for (std::vector<int64_t>& chunks : run.worker_chunks) {
    std::vector<int64_t> kept;
    for (const int64_t c : chunks) {
      if (member[plan_position(run, c)]) kept.push_back(c);
    }
    // Only the worker lists shrink; merge_order keeps every planned chunk, so a position means the
    // same here as in the merge.
    chunks = kept;
  }
  run.keep_chunks = true;
  search_planned(setup, run);

  PartFile part;
  part.shard = P.shard_index;
  part.shard_count = P.shard_count;
  part.words = result_words(argc, argv);
  part.input_count = P.file_count;
  part.inputs[0] = input_of(setup.first_file);
  if (P.file_count == 2) part.inputs[1] = input_of(setup.second_file);
  // Chunks are stored in plan order, which the merge relies on when it walks a part with a single
  // cursor.
  for (size_t pos = 0; pos < run.merge_order.size(); ++pos) {
    if (!member[pos]) continue;
    PartChunk c;
    c.chunk = run.merge_order[pos];
    c.worker = worker[pos];
    c.strands[0] = run.tallies[pos][0];
    c.strands[1] = run.tallies[pos][1];
    c.mas = run.finished[pos];
    // The part now owns the list, and free_part_file releases it below; emptying the run's copy
    // leaves one owner.
    run.finished[pos] = MAList{};
    part.chunks.push_back(c);
  }
  const int64_t elapsed = static_cast<int64_t>(std::time(nullptr) - start);
  part.elapsed_seconds = elapsed;
  // An error already noted on the stream is kept as the first cause. EIO stands in when errno is
  // 0, so a failed write never looks like success to finish_result_file.
  if (!write_part_file(out.out.stream, part) && out.out.write_errno == 0) out.out.write_errno = errno != 0 ? errno : EIO;
  finish_result_file(out);
  free_part_file(part);

  display_parameters(setup);
  // The counters cover this shard's chunks alone, while the parameters printed above describe the
  // whole run.
  display_statistics(setup, run, elapsed);
  return 0;
}

int run_merge(int argc, char** argv) {
  // The merge's own words: the parts, and where the result goes.
  std::vector<std::string> names;
  const char* output = nullptr;
  int64_t threads = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--merge") == 0) continue;
    const bool names_output = is_word(a, "-o", "--output");
    if (names_output || is_word(a, "-P", "--threads")) {
      if (i + 1 >= argc) merge_error(std::string("\"") + a + "\" found without argument");
      if (names_output) {
        output = argv[++i];
      } else {
        char* end = nullptr;
        const long long v = std::strtoll(argv[++i], &end, 10);
        // "8x" fails because `end` stops at the x; a number too large for strtoll comes back as
        // its maximum and fails the upper bound.
        if (*end != '\0' || v < 1 || v > 2147483647) merge_error(std::string("\"") + a + "\" is followed by an integer outside the range");
        threads = v;
      }
      continue;
    }
    // A lone "-" passes as a part name.
    if (a[0] == '-' && a[1] != '\0') {
      merge_error(std::string("\"") + a +
                  "\" cannot be given to --merge: the options of the run come from its parts (only -o and -P may be given)");
    }
    names.emplace_back(a);
  }
  if (names.empty()) merge_error("--merge found without part files");

  // Every part, read and checked against the first.
  std::vector<PartFile> parts(names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    std::string why;
    if (!read_part_file(names[k].c_str(), &parts[k], &why)) merge_error("part \"" + names[k] + "\" " + why);
  }
  const PartFile& head = parts[0];
  // Maps a shard number to the index of its part, -1 while not given. Shards count from 1, so slot
  // 0 stays unused.
  std::vector<int64_t> given(static_cast<size_t>(head.shard_count) + 1, -1);
  for (size_t k = 0; k < parts.size(); ++k) {
    const PartFile& p = parts[k];
    bool same_inputs = p.input_count == head.input_count;
    for (int64_t f = 0; same_inputs && f < p.input_count; ++f) {
      same_inputs = p.inputs[f].letters == head.inputs[f].letters && p.inputs[f].records == head.inputs[f].records &&
                    p.inputs[f].checksum == head.inputs[f].checksum;
    }
    if (p.shard_count != head.shard_count || p.words != head.words || !same_inputs) {
      merge_error("part \"" + names[k] + "\" belongs to another run than part \"" + names[0] +
                  "\" (other options, inputs or shard count)");
    }
    // The shard counts must have been compared before this, since `given` is sized for the first
    // part's count.
    if (given[static_cast<size_t>(p.shard)] >= 0) {
      merge_error("shard " + std::to_string(p.shard) + " of " + std::to_string(p.shard_count) + " is given twice (\"" +
                  names[static_cast<size_t>(given[static_cast<size_t>(p.shard)])] + "\" and \"" + names[k] + "\")");
    }
    given[static_cast<size_t>(p.shard)] = static_cast<int64_t>(k);
  }
  // With duplicates already refused, finding every number from 1 to N means there are exactly N
  // parts.
  for (int64_t s = 1; s <= head.shard_count; ++s) {
    if (given[static_cast<size_t>(s)] < 0) {
      merge_error("part missing: shard " + std::to_string(s) + " of " + std::to_string(head.shard_count) +
                  " was not given");
    }
  }

  // The run the parts come from, set up again from its own words: the same
  // statistics, and the sequences the output shows.
  std::vector<std::string> words;
  words.emplace_back(argv[0]);
  words.insert(words.end(), head.words.begin(), head.words.end());
  std::vector<char*> run_argv;
  // The pointers lead into the strings of `words`, which must not grow or be changed while
  // run_argv is in use.
  for (std::string& w : words) run_argv.push_back(w.data());
  run_argv.push_back(nullptr);
  const int run_argc = static_cast<int>(words.size());

  SearchSetup setup;
  setup.command_line = join_command_line(run_argc, run_argv.data());
  set_default_setup(setup);
  prepare_result_stream();
  parse_command_line(run_argc, run_argv.data(), setup);
  // The stored words carry no -o, -P or --shard, so the merge's own values are set after parsing
  // and before open_output_file reads the name. Zero shard fields mark a whole run.
  setup.options.output_file_name = output;
  setup.options.thread_count = threads;
  setup.options.shard_count = setup.options.shard_index = 0;
  ResultFile result = open_output_file(setup);
  derive_parameters(setup);
  load_sequences(setup);
  prepare_sequences(setup);
  const SeqFile* files[2] = {&setup.first_file, &setup.second_file};
  for (int64_t f = 0; f < head.input_count; ++f) {
    // The files are opened again by name and may have changed since the shards ran.
    const PartInput now = input_of(*files[f]);
    if (now.letters != head.inputs[f].letters || now.records != head.inputs[f].records ||
        now.checksum != head.inputs[f].checksum) {
      merge_error(std::string("the ") + (f == 0 ? "first" : "second") + " file \"" + files[f]->file_name +
                  "\" is not the one the parts were made from");
    }
  }

  // The whole run's plan, and each planned chunk found in its shard's part.
  SearchRun run(setup);
  const time_t start = std::time(nullptr);
  prepare_search(setup, run);
  const size_t planned = run.merge_order.size();
  const std::vector<int64_t> worker = workers_by_position(run);
  std::vector<PartChunk*> found(planned, nullptr);
  for (PartFile& p : parts) {
    const std::vector<char> member = shard_members(setup.first_file, run.merge_order, p.shard, p.shard_count);
    // `next` walks the part's chunks in step with the plan and stops at the first difference.
    size_t next = 0;
    for (size_t pos = 0; pos < planned; ++pos) {
      if (!member[pos]) continue;
      const bool ok = next < p.chunks.size() && p.chunks[next].chunk == run.merge_order[pos] &&
                      p.chunks[next].worker == worker[pos];
      if (!ok) break;
      found[pos] = &p.chunks[next++];
    }
    const size_t expected = static_cast<size_t>(std::count(member.begin(), member.end(), 1));
    // The first test catches a missing or wrong chunk, the second surplus ones: a part with 4
    // chunks where 3 are expected ends with next = 3 and fails only the second.
    if (next != expected || next != p.chunks.size()) {
      merge_error("part \"" + names[static_cast<size_t>(given[static_cast<size_t>(p.shard)])] +
                  "\" does not hold the chunks of shard " + std::to_string(p.shard) + " of " +
                  std::to_string(p.shard_count));
    }
  }

  // The -O counts in the whole run's order, worker by worker: from the first
  // chunk whose part may differ from one run, the worker's chunks are searched
  // again here, starting from the counts one run has there.
  std::vector<const StrandTally*> tallies(planned);
  // Each position belongs to one shard and every shard is present, so `found` has no null left.
  // Its pointers lead into `parts`, which must not be resized from here on.
  for (size_t pos = 0; pos < planned; ++pos) tallies[pos] = found[pos]->strands;
  bool search_again = false;
  for (int64_t w = 0; w < 2; ++w) {
    // Afterwards the worker's list holds just the chunks to search again, and is empty if its
    // parts can be used as they are.
    keep_as_one_run(run, w, tallies);
    search_again = search_again || !run.worker_chunks[w].empty();
  }
  std::vector<char> again(planned, 0);
  for (const std::vector<int64_t>& chunks : run.worker_chunks) {
    for (const int64_t c : chunks) again[plan_position(run, c)] = 1;
  }
  if (search_again) {
    // The parts' lists of those chunks are replaced: freed before the search needs the memory.
    for (size_t pos = 0; pos < planned; ++pos) {
      if (again[pos]) free_MA_list(found[pos]->mas);
    }
    run.keep_chunks = true;
    search_planned(setup, run);
  }

  // Every chunk's list in chunk order, and its counts to its worker's records.
  for (StrandRecords& r : run.records) clear_counters(r);
  for (size_t pos = 0; pos < planned; ++pos) {
    MAList list;
    const StrandTally* tally = nullptr;
    // A chunk searched again must take both list and counts from this run, as its part's list has
    // been freed.
    if (again[pos]) {
      list = run.finished[pos];
      tally = run.tallies[pos].data();
    } else {
      list = found[pos]->mas;
      tally = found[pos]->strands;
    }
    // Both holders are emptied first, so `list` is the only handle on the alignments handed to the
    // merge sort.
    found[pos]->mas = MAList{};
    run.finished[pos] = MAList{};
    // Forward counts go to record 2w and reverse counts to 2w + 1, the layout display_statistics
    // reads.
    add_tally(run.records[2 * worker[pos]], tally[0]);
    add_tally(run.records[2 * worker[pos] + 1], tally[1]);
    MergeSort_MALists(setup, list, run.result);
  }
  final_sort(setup, run.result);
  // The processor times are the shards' (and the merge's for the chunks it
  // searched); the wall-clock time is the merge's own.
  return write_result_and_report(setup, run, result, start);
}

/*
 * Turns a linked list of MAs into text in one of nine display modes and sees that the text reaches
 * its stream. display_MA_list writes the mode's header, then write_record computes the values
 * several modes share and calls that mode's writer. With more than one thread, runs of records are
 * formatted into memory and then written in list order by the calling thread. The first write
 * error stays in the ResultStream until finish_result_stream ends the process over it. For a named
 * file, open_result_file comes first and finish_result_file last, as only the latter puts a
 * temporary file in the target's place.
 */
#include "output/printer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "common/thread_start.h"
#include "output/aligned_columns.h"
#include "output/display.h"
#include "output/maf.h"
#include "output/paf.h"
#include "output/psl.h"
#include "output/sam.h"
#include "statistics/composition.h"

namespace {

// The letters an MA was aligned on: its query chunk (reverse complement when
// reverse) and its text chunk, each from the chunk's first letter.
const int8_t* query_letters(const SearchSetup& setup, const MA* ma) {
  // One chunkstart serves both strands, so data_rev has to hold each chunk's reverse complement at
  // that chunk's own offset, not the whole file reversed.
  const SeqFile& first = setup.first_file;
  const int8_t* data = ma->reverse ? first.data_rev : first.data;
  return data + first.chunkstart[ma->query_chunk];
}

// The text is read forward for both strands; a reverse MA differs on the query side only.
const int8_t* text_letters(const SearchSetup& setup, const MA* ma) {
  return setup.second_file.data + setup.second_file.chunkstart[ma->chunk];
}

// Values several modes share.
struct RecordValues {
  int64_t L;     // size of the query chunk
  int64_t len1;  // query letters
  int64_t len2;  // text letters
  double evalue;
  double bitscore;
  double identity;  // percent
};

// MA ends are 0-based with the right end excluded, so right - left is a length. On a reverse MA,
// left1 and right1 count along the reverse complement, and the writers turn them back with L.
RecordValues record_values(const SearchSetup& setup, const MA* ma) {
  const SeqFile& first = setup.first_file;
  RecordValues v;
  v.L = first.chunksize[ma->query_chunk];
  v.len1 = ma->right1 - ma->left1;
  v.len2 = ma->right2 - ma->left2;
  // With one chunk selected (-S) the search space is that chunk, else the whole first file.
  const int64_t m = setup.options.selected_chunk >= 1 ? v.L : first.size;
  v.evalue = computeEvalue(m, setup.second_file.size, ma->score, setup.K, setup.lambda);
  v.bitscore = computeBitScore(ma->score, setup.K, setup.lambda);
  // Counting both sequences plus the indels gives twice the number of columns, hence the factor 2.
  // With lengths 100 and 98, 2 indels and 3 substitutions: 5 differences, 200 letters, identity
  // 100 - 100 * 10 / 200 = 95.
  const double differences = static_cast<double>(ma->transitions + ma->transversions + ma->indels);
  const double letters = static_cast<double>(v.len1 + v.len2) + static_cast<double>(ma->indels);
  v.identity = 100.0 - 100.0 * 2.0 * differences / letters;
  return v;
}

// Positions are printed 1-based with both ends included. A reverse query runs downwards in forward
// coordinates: L = 1000, left1 = 10, right1 = 60 gives (990-941), where a forward MA gives
// (11-60).
void write_positions(ResultStream& out, const MA* ma, const RecordValues& v) {
  if (ma->reverse) {
    result_printf(out, "*(%ld-%ld)(%ld-%ld)", v.L - ma->left1, v.L - ma->right1 + 1, ma->left2 + 1, ma->right2);
  } else {
    result_printf(out, "*(%ld-%ld)(%ld-%ld)", ma->left1 + 1, ma->right1, ma->left2 + 1, ma->right2);
  }
  result_printf(out, " Ev: %g s: %ld/%ld %c\n", v.evalue, v.len1, v.len2, ma->reverse ? 'r' : 'f');
}

void write_statistics(const SearchSetup& setup, ResultStream& out, const MA* ma, const RecordValues& v) {
  result_printf(out, "* \"%s\" (%ld bp) / \"%s\" (%ld bp)\n", setup.first_file.chunkname[ma->query_chunk], v.L,
                setup.second_file.chunkname[ma->chunk], setup.second_file.chunksize[ma->chunk]);
  // The bit score goes through float first, so the digits shown are those of the single-precision
  // value; without the cast the last one could differ.
  result_printf(out, "* score = %ld : bitscore = %.2f\n", ma->score,
                static_cast<double>(static_cast<float>(v.bitscore)));
  const float probability =
      static_cast<float>(triplet_mutation_probability(ma->mutations1[0], ma->mutations1[1], ma->mutations1[2]));
  // A variadic call does not convert integers to suit the format, so each counter is cast to the
  // type that %ld reads.
  result_printf(out, "* mutations per triplet %ld, %ld, %ld (%.2e) | ts : %ld tv : %ld | entropy : %g\n\n",
                static_cast<int64_t>(ma->mutations1[0]), static_cast<int64_t>(ma->mutations1[1]),
                static_cast<int64_t>(ma->mutations1[2]), static_cast<double>(probability),
                static_cast<int64_t>(ma->transitions), static_cast<int64_t>(ma->transversions),
                static_cast<double>(ma->entropy));
}

void write_blast_tabular(const SearchSetup& setup, ResultStream& out, const MA* ma, const RecordValues& v) {
  // A pair column holds two letters, a gap column one letter and one indel, so half the sum is the
  // alignment length: (100 + 98 + 2) / 2 = 100.
  const int64_t columns = (v.len1 + v.len2 + static_cast<int64_t>(ma->indels)) / 2;
  result_printf(out, "%s\t", setup.first_file.chunkname[ma->query_chunk]);
  result_printf(out, "%s\t", setup.second_file.chunkname[ma->chunk]);
  result_printf(out, "%3.2f\t", v.identity);
  result_printf(out, "%ld\t", columns);
  result_printf(out, "%ld\t", static_cast<int64_t>(ma->transitions + ma->transversions));
  result_printf(out, "%ld\t", static_cast<int64_t>(ma->q_num_insert + ma->t_num_insert));
  // The strand has no column of its own here: the query range always ascends and a reverse MA
  // swaps the text ends. L = 1000, query 10 to 60 and text 200 to 250 print as 941, 990, 250, 201.
  if (ma->reverse) {
    result_printf(out, "%ld\t%ld\t%ld\t%ld\t", v.L - ma->right1 + 1, v.L - ma->left1, ma->right2, ma->left2 + 1);
  } else {
    result_printf(out, "%ld\t%ld\t%ld\t%ld\t", ma->left1 + 1, ma->right1, ma->left2 + 1, ma->right2);
  }
  result_printf(out, "%.2g\t", v.evalue);
  result_printf(out, "%.3g\n", v.bitscore);
}

// Unlike the BLAST table, the text range ascends on both strands and r or f tells them apart. The
// 2 and 3 in %2g and %3g are minimum widths, not precisions.
void write_light_tabular(ResultStream& out, const MA* ma, const RecordValues& v) {
  if (ma->reverse) {
    result_printf(out, "%ld\t%ld\t%ld\t%ld", v.L - ma->right1 + 1, v.L - ma->left1, ma->left2 + 1, ma->right2);
  } else {
    result_printf(out, "%ld\t%ld\t%ld\t%ld", ma->left1 + 1, ma->right1, ma->left2 + 1, ma->right2);
  }
  result_printf(out, "\t%ld\t%ld\t%c\t%2g\t%3g\n", v.len1, v.len2, ma->reverse ? 'r' : 'f', v.bitscore, v.evalue);
}

void write_bed(const SearchSetup& setup, ResultStream& out, const MA* ma, const RecordValues& v) {
  // Ends stay 0-based with the right end excluded, so flipping to the forward strand needs no + 1:
  // L = 1000, left1 = 10, right1 = 60 gives 940 to 990.
  const int64_t start = ma->reverse ? v.L - ma->right1 : ma->left1;
  const int64_t end = ma->reverse ? v.L - ma->left1 : ma->right1;
  result_printf(out, "%s\t", setup.first_file.chunkname[ma->query_chunk]);
  result_printf(out, "%ld\t%ld\t%c\t%ld\t%ld\t", start, end, ma->reverse ? '-' : '+', ma->left2, ma->right2);
  result_printf(out, "%.3g\t%.2g\t", v.bitscore, v.evalue);
  result_printf(out, "%3.2f\n", v.identity);
}

void write_psl(const SearchSetup& setup, ResultStream& out, const MA* ma, const RecordValues& v) {
  const int8_t* query = query_letters(setup, ma);
  const int8_t* text = text_letters(setup, ma);
  const int64_t mismatches = static_cast<int64_t>(ma->transitions + ma->transversions);
  // Taking the indels away leaves two letters per pair column: lengths 100 and 98 with 2 indels
  // make 98 pairs, and 3 mismatches leave 95 matches.
  const int64_t matches = (v.len1 + v.len2 - static_cast<int64_t>(ma->indels)) / 2 - mismatches;
  result_printf(out, "%ld\t", matches);
  result_printf(out, "%ld\t", mismatches);
  // The counts use left1 unflipped because query already points at the strand the MA was aligned
  // on; only the printed ends are flipped.
  result_printf(out, "%ld\t%ld\t", count_masked_letters(query, ma->left1, v.len1),
                count_N_letters(query, ma->left1, v.len1));
  result_printf(out, "%ld\t%ld\t", static_cast<int64_t>(ma->q_num_insert), static_cast<int64_t>(ma->q_base_insert));
  result_printf(out, "%ld\t%ld\t", static_cast<int64_t>(ma->t_num_insert), static_cast<int64_t>(ma->t_base_insert));
  result_printf(out, "%c\t", ma->reverse ? '-' : '+');
  const int64_t q_start = ma->reverse ? v.L - ma->right1 : ma->left1;
  const int64_t q_end = ma->reverse ? v.L - ma->left1 : ma->right1;
  result_printf(out, "%s\t%ld\t%ld\t%ld\t", setup.first_file.chunkname[ma->query_chunk], v.L, q_start, q_end);
  result_printf(out, "%s\t%ld\t%ld\t%ld\t", setup.second_file.chunkname[ma->chunk],
                setup.second_file.chunksize[ma->chunk], ma->left2, ma->right2);
  write_PSL_block_lists(out, setup.scoring, query, text, ma);
}

}  // namespace

ResultStream result_stream_of(const Parameters& options) {
  ResultStream out;
  if (options.output_file != nullptr) {
    out.stream = options.output_file;
    out.name = options.output_file_name;
  }
  return out;
}

void result_printf(ResultStream& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The stream is buffered, so a full disk may show only in a later call or at the flush; success
  // here does not mean the text was delivered.
  const int written = std::vfprintf(out.stream, format, args);
  va_end(args);
  // Later failures often just follow from the first, so only the first errno is kept. EIO stands
  // in when the failing call set none, as 0 would read as no error.
  if (written < 0 && out.write_errno == 0) out.write_errno = errno != 0 ? errno : EIO;
}

void prepare_result_stream() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

// "* Error : cannot write the result to ..." and status 1; no message for a
// reader that closed the pipe (EPIPE), as the reader chose to stop.
[[noreturn]] void write_failed(const ResultStream& out, int reason) {
  lock_for_exit();
  if (reason != EPIPE) {
    const char* name = out.name != nullptr ? out.name : "standard output";
    std::fprintf(stderr, "* Error : cannot write the result to \"%s\": %s\n", name, std::strerror(reason));
  }
  exit_locked(1);
}

}  // namespace

void finish_result_stream(ResultStream& out) {
  FILE* stream = out.stream;
  // Cleared so that a value found after the flush comes from the flush and not from some earlier
  // call.
  errno = 0;
  const bool flushed = std::fflush(stream) == 0;
  // ferror also catches a failed write that did not go through result_printf and so left no errno
  // in write_errno.
  if (flushed && !std::ferror(stream) && out.write_errno == 0) return;
  int reason = out.write_errno;
  if (reason == 0) reason = errno != 0 ? errno : EIO;
  write_failed(out, reason);
}

bool open_result_file(const char* name, ResultFile* file) {
  // Set before anything can fail, so that the name is there for a message even when the open is
  // refused.
  file->out.name = name;
  if (*name == '\0') {
    errno = ENOENT;
    return false;
  }
  // lstat looks at the name itself and stat at what it leads to; a name that exists for the first
  // but not for the second is a dangling link.
  struct stat link {};
  struct stat status {};
  const bool exists = lstat(name, &link) == 0;
  if (!exists && errno != ENOENT) return false;
  const bool resolves = exists && stat(name, &status) == 0;
  // A dangling link, a device, a pipe or a terminal: written in place, as
  // renaming over it would replace the link or the node itself.
  if (exists && (!resolves || !S_ISREG(status.st_mode))) {
    if (resolves && S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      return false;
    }
    FILE* stream = std::fopen(name, "w");
    if (stream == nullptr) return false;
    // `temporary` stays empty, which tells finish_result_file that there is nothing to rename.
    file->out.stream = stream;
    return true;
  }

  std::string target = name;
  mode_t mode = 0;
  if (exists) {
    // A file its owner may not write is refused, as opening it would be.
    if (access(name, W_OK) != 0) return false;
    // Renaming over a symbolic link would replace the link, so the file it leads to becomes the
    // target. realpath allocates the result, which is freed once copied.
    char* resolved = realpath(name, nullptr);
    if (resolved == nullptr) return false;
    target = resolved;
    std::free(resolved);
    mode = status.st_mode & 07777;
  } else {
    // The umask can be read only by setting it, so it is put back at once. It belongs to the whole
    // process: no other thread should be creating files meanwhile. A mask of 022 gives mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // Beside the target, the temporary file is on the same file system, which rename requires.
  std::string temporary = target + ".sarn-XXXXXX";
  // mkstemp writes the chosen letters over the X's, so from here `temporary` holds the real name.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  if (!remove_on_failure(temporary.c_str())) {
    close(fd);
    unlink(temporary.c_str());
    errno = ENAMETOOLONG;
    return false;
  }
  // mkstemp creates the file for its owner alone, so the intended mode is set before any content
  // is written.
  FILE* stream = fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr;
  if (stream == nullptr) {
    // Saved because close and unlink may overwrite the errno the caller is to see.
    const int reason = errno;
    close(fd);
    unlink(temporary.c_str());
    keep_on_failure();
    errno = reason;
    return false;
  }
  file->out.stream = stream;
  file->temporary = std::move(temporary);
  file->target = std::move(target);
  return true;
}

void finish_result_file(ResultFile& file) {
  finish_result_stream(file.out);
  // A stream written directly has been flushed and is left open.
  if (file.temporary.empty()) return;
  // Complete: the temporary file takes the target's place in one step.
  errno = 0;
  // Some write errors surface only at close, so the rename waits for its result; a failure leaves
  // the target's old contents in place. The stream pointer is dropped either way, as fclose ends
  // its life even when it fails.
  const bool closed = std::fclose(file.out.stream) == 0;
  file.out.stream = nullptr;
  if (!closed || std::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    write_failed(file.out, errno != 0 ? errno : EIO);
  }
  // Only after the rename: until then a failure still has to remove the temporary file.
  keep_on_failure();
  file.temporary.clear();
}

// Each factor of n! is divided by 3 as it is multiplied in, then the three factorials are divided
// out. For 2, 1, 0: 6 / 27 = 0.222, divided by 2! = 0.111. No substitutions at all give 1.
double triplet_mutation_probability(uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t n = a + b + c;
  if (n == 0) return 1.0;
  double p = 1.0;
  for (uint64_t k = 1; k <= n; ++k) p *= static_cast<double>(k) / 3.0;
  for (uint64_t k = 2; k <= a; ++k) p /= static_cast<double>(k);
  for (uint64_t k = 2; k <= b; ++k) p /= static_cast<double>(k);
  for (uint64_t k = 2; k <= c; ++k) p /= static_cast<double>(k);
  // A product that reached infinity stays infinite through the divisions, so one test at the end
  // is enough.
  if (std::isfinite(p)) return p;
  // n!/3^n overflows past about 230 substitutions although the probability
  // itself is at most 1: take that case in logarithms.
  const double log_p = std::lgamma(static_cast<double>(n) + 1.0) - std::lgamma(static_cast<double>(a) + 1.0) -
                       std::lgamma(static_cast<double>(b) + 1.0) - std::lgamma(static_cast<double>(c) + 1.0) -
                       static_cast<double>(n) * std::log(3.0);
  return std::exp(log_p);
}

namespace {

// One record in display mode `mode`; `last_query_chunk` is the query chunk of
// the record written before it (-1 for the first).
void write_record(const SearchSetup& setup, int64_t mode, const MA* ma, int64_t last_query_chunk,
                  AlignedColumns& columns, ResultStream& out) {
  const RecordValues v = record_values(setup, ma);
  // The track line appears whenever the chunk differs from the previous record's, so a list not
  // grouped by query chunk repeats it. No chunk is numbered -1, so the first record gets one.
  if ((mode == 4 || mode == 5) && ma->query_chunk != last_query_chunk) {
    result_printf(out, "track name=\"%s\" description=\"%s\"\n", setup.first_file.chunkname[ma->query_chunk],
                  "empty");
  }
  // PAF, MAF and SAM are written from the columns of the alignment text.
  if (mode >= 6) aligned_columns(setup.scoring, query_letters(setup, ma), text_letters(setup, ma), ma, &columns);
  switch (mode) {
    case 0:
      write_positions(out, ma, v);
      break;
    case 1:
      write_positions(out, ma, v);
      write_statistics(setup, out, ma, v);
      display_MA_alignment(out, setup.scoring, setup.first_file.chunksize[ma->query_chunk], query_letters(setup, ma),
                           text_letters(setup, ma), ma);
      break;
    case 2:
      write_blast_tabular(setup, out, ma, v);
      break;
    case 3:
      write_light_tabular(out, ma, v);
      break;
    case 4:
      write_bed(setup, out, ma, v);
      break;
    case 5:
      write_psl(setup, out, ma, v);
      break;
    case 6:
      write_PAF_record(out, setup, ma, columns, v.evalue, v.bitscore);
      break;
    case 7:
      write_MAF_block(out, setup, ma, columns);
      break;
    case 8:
      write_SAM_record(out, setup, ma, columns, v.evalue, v.bitscore);
      break;
    default:
      break;
  }
}

// Records are formatted a window at a time, the window's runs of records by
// threads side by side, each into a stream in memory, and the runs' texts
// written in order: the stream receives what one thread writes.
constexpr int64_t kRecordsPerRun = 2048;

// One thread's share of a window. `text` is allocated by the memory stream and belongs to the run
// until display_MA_list has written and freed it.
struct RecordRun {
  const MA* first = nullptr;
  int64_t count = 0;
  int64_t last_query_chunk = -1;  // of the record before the run
  char* text = nullptr;
  size_t size = 0;
  std::thread thread;
};

void format_run(const SearchSetup* setup, int64_t mode, RecordRun* run) {
  ResultStream memory;
  memory.stream = open_memstream(&run->text, &run->size);
  if (memory.stream == nullptr) fatal("* Allocation Error :\"records\", function \"display_MA_list()\"\n");
  AlignedColumns columns;
  int64_t last = run->last_query_chunk;
  const MA* ma = run->first;
  // The count ends the run, not a null `next`: the list goes on into the records of the next run.
  for (int64_t k = 0; k < run->count; ++k, ma = ma->next) {
    write_record(*setup, mode, ma, last, columns, memory);
    last = ma->query_chunk;
  }
  // `text` and `size` are final only once the stream is closed, so this comes before anyone reads
  // them. The stream writes to memory, so a failure is reported as an allocation error.
  if (std::fclose(memory.stream) != 0 || memory.write_errno != 0) {
    fatal("* Allocation Error :\"records\", function \"display_MA_list()\"\n");
  }
}

}  // namespace

void display_MA_list(const SearchSetup& setup, int64_t mode, const MA* first, ResultStream& out, int64_t threads) {
  if (mode == 2) {
    result_printf(
        out,
        "# Fields: Query id, Subject id, %% identity, alignment length, mismatches, gap openings, "
        "q. start, q. end, s. start, s. end, e-value, bit score\n");
  } else if (mode == 3) {
    result_printf(out, "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n");
  } else if (mode == 4) {
    result_printf(out, "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%%identity\n");
  } else if (mode == 7) {
    write_MAF_header(out);
  } else if (mode == 8) {
    write_SAM_header(out, setup);
  }

  const int64_t limit = setup.options.max_output;
  int64_t last_query_chunk = -1;
  int64_t written = 0;
  const MA* ma = first;
  if (threads <= 1) {
    AlignedColumns columns;  // modes 6 to 8, reused from record to record
    for (; ma != nullptr && written < limit; ma = ma->next, ++written) {
      // A reader that went away or a full disk: nothing more can be delivered.
      if (std::ferror(out.stream)) break;
      write_record(setup, mode, ma, last_query_chunk, columns, out);
      last_query_chunk = ma->query_chunk;
    }
    return;
  }

  // Sized once and never grown, so the pointers handed to threads stay valid. Memory is bounded by
  // a window: 4 threads hold the text of at most 8192 records.
  std::vector<RecordRun> runs(static_cast<size_t>(threads));
  while (ma != nullptr && written < limit && !std::ferror(out.stream)) {
    size_t used = 0;
    for (; used < runs.size() && ma != nullptr && written < limit; ++used) {
      RecordRun& run = runs[used];
      run.first = ma;
      run.count = 0;
      // Taken from the list walk before any formatting, so a run can decide on its first track
      // line without waiting for the run before it.
      run.last_query_chunk = last_query_chunk;
      for (; ma != nullptr && written < limit && run.count < kRecordsPerRun; ma = ma->next, ++written) {
        last_query_chunk = ma->query_chunk;
        ++run.count;
      }
    }
    // Run 0 is formatted by the calling thread, so only the others need a thread. The outer loop's
    // condition ensures that at least run 0 is filled.
    for (size_t k = 1; k < used; ++k) runs[k].thread = start_thread_or_die(format_run, &setup, mode, &runs[k]);
    format_run(&setup, mode, &runs[0]);
    for (size_t k = 1; k < used; ++k) runs[k].thread.join();
    for (size_t k = 0; k < used; ++k) {
      RecordRun& run = runs[k];
      // All runs are joined by now, so `out` is touched by the calling thread alone and the texts
      // go out in list order.
      if (std::fwrite(run.text, 1, run.size, out.stream) != run.size && out.write_errno == 0) {
        out.write_errno = errno != 0 ? errno : EIO;
      }
      // The next window reuses this run and its memory stream will set a new pointer, so the old
      // text must be released here.
      std::free(run.text);
      run.text = nullptr;
      run.size = 0;
    }
  }
}

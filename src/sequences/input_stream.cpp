#include "sequences/input_stream.h"

#include <isa-l/igzip_lib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/failure.h"

namespace {

// Compressed bytes are taken in blocks of this size.
constexpr size_t kRawBytes = size_t{1} << 20;
constexpr uint8_t kGzipMagic[2] = {0x1f, 0x8b};
constexpr uint8_t kByteOrderMark[3] = {0xef, 0xbb, 0xbf};

constexpr const char* kInflaterMessage = "* Allocation Error :\"inflater\", function \"CreateData()\"\n";
constexpr const char* kRawMessage = "* Allocation Error :\"raw\", function \"CreateData()\"\n";

[[noreturn]] void unable_to_open(const char* path, int error) {
  fatal("* Error : unable to open \"%s\": errno = %d \n", path, error);
}

[[noreturn]] void unable_to_read(const char* path, int error) {
  fatal("* Error : unable to read \"%s\": errno = %d \n", path, error);
}

[[noreturn]] void truncated(const char* path) {
  fatal("* Error : file \"%s\" : compressed data cut short (truncated file?)\n", path);
}

[[noreturn]] void corrupt(const InputStream& in, int code) {
  const char* reason = "decompression failed";
  switch (code) {
    case ISAL_INVALID_BLOCK: reason = "invalid deflate block"; break;
    case ISAL_INVALID_SYMBOL: reason = "invalid deflate symbol"; break;
    case ISAL_INVALID_LOOKBACK: reason = "invalid back-reference distance"; break;
    case ISAL_INVALID_WRAPPER: reason = "not a gzip member"; break;
    case ISAL_UNSUPPORTED_METHOD: reason = "unsupported compression method"; break;
    case ISAL_INCORRECT_CHECKSUM: reason = "checksum mismatch"; break;
    default: break;
  }
  const long long at = in.raw_offset - static_cast<long long>(in.inflater->avail_in);
  fatal("* Error : file \"%s\" : corrupt compressed data near byte %lld (%s)\n", in.path, at, reason);
}

// A fresh gzip member: the header is parsed and the checksum and length of
// the trailer are verified by the inflater itself.
void start_member(InputStream& in) {
  inflate_state& st = *in.inflater;
  uint8_t* const next_in = st.next_in;
  const uint32_t avail_in = st.avail_in;
  isal_inflate_init(&st);
  st.crc_flag = ISAL_GZIP;
  st.next_in = next_in;
  st.avail_in = avail_in;
  in.member_ended = false;
}

// Raw bytes: the two looked at when the input was opened, then the rest.
size_t read_raw(InputStream& in, uint8_t* to, size_t capacity) {
  size_t n = 0;
  while (in.head_at < in.head_length && n < capacity) to[n++] = in.head[in.head_at++];
  if (in.file != nullptr) {
    const size_t got = std::fread(to + n, 1, capacity - n, in.file);
    if (got < capacity - n && std::ferror(in.file)) unable_to_read(in.path, errno);
    n += got;
  } else {
    const size_t left = in.memory_length - in.memory_at;
    const size_t take = left < capacity - n ? left : capacity - n;
    if (take > 0) std::memcpy(to + n, in.memory + in.memory_at, take);
    in.memory_at += take;
    n += take;
  }
  return n;
}

size_t read_plain(InputStream& in, uint8_t* to, size_t capacity) {
  size_t filled = 0;
  while (filled < capacity) {
    const size_t n = read_raw(in, to + filled, capacity - filled);
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

// Decompressed bytes, member after member, until `capacity` or the end.
size_t read_compressed(InputStream& in, uint8_t* to, size_t capacity) {
  inflate_state& st = *in.inflater;
  size_t filled = 0;
  while (filled < capacity) {
    if (st.avail_in == 0 && !in.raw_ended) {
      const size_t n = read_raw(in, in.raw, kRawBytes);
      if (n == 0) in.raw_ended = true;
      st.next_in = in.raw;
      st.avail_in = static_cast<uint32_t>(n);
      in.raw_offset += static_cast<int64_t>(n);
    }
    if (in.member_ended) {
      if (st.avail_in == 0) {
        if (in.raw_ended) break;
        continue;
      }
      // Bytes after a member must be the next member; the inflater would
      // wait for a whole header before it looked at them.
      if (st.next_in[0] != kGzipMagic[0] || (st.avail_in > 1 && st.next_in[1] != kGzipMagic[1]))
        corrupt(in, ISAL_INVALID_WRAPPER);
      start_member(in);
    }
    if (st.avail_in == 0 && in.raw_ended) truncated(in.path);
    const size_t room = capacity - filled;
    st.next_out = to + filled;
    st.avail_out = static_cast<uint32_t>(room);
    const uint32_t in_before = st.avail_in;
    const int status = isal_inflate(&st);
    if (status != ISAL_DECOMP_OK && status != ISAL_END_INPUT && status != ISAL_OUT_OVERFLOW) corrupt(in, status);
    filled += room - st.avail_out;
    if (st.block_state == ISAL_BLOCK_FINISH) {
      in.member_ended = true;
    } else if (st.avail_in == in_before && st.avail_out == room && st.avail_in > 0) {
      corrupt(in, 0);  // no progress with input and room left: never loop for good
    }
  }
  return filled;
}

void start_over(InputStream& in) {
  in.raw_ended = false;
  in.raw_offset = 0;
  in.at_start = true;
  in.ended = false;
  in.text = TextFilter{};
  if (in.compressed) {
    in.inflater->next_in = in.raw;
    in.inflater->avail_in = 0;
    start_member(in);
  }
}

void decide_compression(InputStream& in, bool compressed) {
  in.compressed = compressed;
  if (compressed) {
    in.inflater = static_cast<inflate_state*>(alloc_or_die(sizeof(inflate_state), kInflaterMessage));
    in.raw = static_cast<uint8_t*>(alloc_or_die(kRawBytes, kRawMessage));
  }
  start_over(in);
}

}  // namespace

void open_input(InputStream& in, const char* path) {
  in.path = path;
  const bool standard_input = std::strcmp(path, "-") == 0;
  if (standard_input) {
    in.file = stdin;
  } else {
    in.file = std::fopen(path, "r");
    if (in.file == nullptr) unable_to_open(path, errno);
    in.owns_file = true;
  }
  // fopen accepts a directory on Linux; only the first read would fail.
  struct stat status {};
  if (fstat(fileno(in.file), &status) != 0) unable_to_open(path, errno);
  if (S_ISDIR(status.st_mode)) unable_to_open(path, EISDIR);
  // Standard input is never rewound: it need not start at offset 0.
  in.regular = !standard_input && S_ISREG(status.st_mode);
  in.head_length = std::fread(in.head, 1, sizeof in.head, in.file);
  if (in.head_length < sizeof in.head && std::ferror(in.file)) unable_to_read(path, errno);
  decide_compression(in, in.head_length == 2 && std::memcmp(in.head, kGzipMagic, 2) == 0);
}

void open_memory_input(InputStream& in, const char* name, const uint8_t* bytes, size_t length) {
  in.path = name;
  in.memory = bytes;
  in.memory_length = length;
  decide_compression(in, length >= 2 && std::memcmp(bytes, kGzipMagic, 2) == 0);
}

size_t read_input(InputStream& in, uint8_t* block, size_t capacity) {
  size_t filled = 0;
  while (filled < capacity && !in.ended) {
    uint8_t* const segment = block + filled;
    const size_t room = capacity - filled;
    size_t n = in.compressed ? read_compressed(in, segment, room) : read_plain(in, segment, room);
    if (n < room) in.ended = true;
    // The first read fills its block unless the input is shorter, so a
    // whole mark is seen at once.
    if (in.at_start) {
      in.at_start = false;
      if (n >= 3 && std::memcmp(segment, kByteOrderMark, 3) == 0) {
        std::memmove(segment, segment + 3, n - 3);
        n -= 3;
      }
    }
    filled += filter_text(in.text, segment, n, in.path);
    if (in.ended) finish_text(in.text, in.path);
  }
  return filled;
}

bool input_rewindable(const InputStream& in) { return in.file == nullptr || in.regular; }

void rewind_input(InputStream& in) {
  if (in.file != nullptr) {
    // Read from the start again, the first bytes included.
    if (std::fseek(in.file, 0, SEEK_SET) != 0) unable_to_read(in.path, errno);
    in.head_at = in.head_length;
  } else {
    in.memory_at = 0;
  }
  start_over(in);
}

void close_input(InputStream& in) {
  if (in.owns_file) std::fclose(in.file);
  in.file = nullptr;
  in.owns_file = false;
  std::free(in.inflater);
  in.inflater = nullptr;
  std::free(in.raw);
  in.raw = nullptr;
}

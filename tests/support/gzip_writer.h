// gzip data for tests: one member, or the text cut into several members one
// after the other, as bgzip writes it (bgzip also ends with an empty member).
#pragma once

#include <isa-l/igzip_lib.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace gzip_writer {

// One gzip member holding `text`.
inline std::string member(const std::string& text) {
  isal_zstream z;
  isal_deflate_stateless_init(&z);
  z.gzip_flag = IGZIP_GZIP;
  z.end_of_stream = 1;
  std::vector<uint8_t> input(text.begin(), text.end());
  std::vector<uint8_t> output(text.size() + text.size() / 8 + 1024);
  z.next_in = input.data();
  z.avail_in = static_cast<uint32_t>(input.size());
  z.next_out = output.data();
  z.avail_out = static_cast<uint32_t>(output.size());
  if (isal_deflate_stateless(&z) != COMP_OK) throw std::runtime_error("gzip compression failed");
  return std::string(reinterpret_cast<const char*>(output.data()), z.total_out);
}

// `text` cut every `piece` bytes into members, and an empty member last.
inline std::string members(const std::string& text, size_t piece) {
  std::string out;
  for (size_t at = 0; at < text.size(); at += piece) out += member(text.substr(at, piece));
  return out + member("");
}

}  // namespace gzip_writer

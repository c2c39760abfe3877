/*
 * Expands presets before the options are parsed. expand_presets walks argv once, collecting preset
 * words in one list and the user's words in another, and joins the two at the end; the listing and
 * the unknown-name error end the process from inside that walk. The returned vector and
 * setup.options.preset hold borrowed pointers, so argv must stay alive as long as they are used.
 */
#include "control/presets.h"

#include <cstdio>
#include <cstring>

#include "common/failure.h"
#include "control/options.h"

namespace {

// Chosen by the study in bench/README.md ("Divergent DNA preset study"):
// seeds that spend their weight on transition-tolerant positions, and an
// X-drop that carries the extension over the gaps of divergent copies.
constexpr Preset kPresets[] = {
    {"divergent",
     {"-X", "50", "-p", "#@@@--#@@@-@@#@@-@@#,#-@@@@@#@@@--@@--@@#"},
     "copies down to 60 % identity, in no more processor time than the defaults"},
};

constexpr char kPresetWord[] = "--preset";

[[noreturn]] void print_listing() {
  lock_for_exit();
  const std::string text = preset_listing();
  std::fputs(text.c_str(), stdout);
  // A full disk or a closed pipe may show only when the buffer is flushed, so the exit status is
  // decided here.
  if (std::fflush(stdout) != 0) exit_locked(1);
  exit_locked(0);
}

}  // namespace

const Preset* find_preset(const char* name) {
  for (const Preset& preset : kPresets) {
    if (std::strcmp(preset.name, name) == 0) return &preset;
  }
  return nullptr;
}

std::string preset_words(const Preset& preset) {
  std::string text;
  for (const char* word : preset.words) {
    if (word == nullptr) break;
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

std::string preset_listing() {
  std::string text;
  for (const Preset& preset : kPresets) {
    text += preset.name;
    text += " : ";
    text += preset_words(preset);
    text += " (";
    text += preset.summary;
    text += ")\n";
  }
  return text;
}

std::vector<char*> expand_presets(SearchSetup& setup, int argc, char** argv) {
  std::vector<char*> words;
  std::vector<char*> own;
  if (argc > 0) words.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kPresetWord) != 0) {
      own.push_back(argv[i]);
      continue;
    }
    // Testing for the last word first keeps strcmp off the null that ends argv; as the call does
    // not return, the lookup below can take the next word unchecked.
    if (i + 1 >= argc || std::strcmp(argv[i + 1], "list") == 0) print_listing();
    const Preset* preset = find_preset(argv[++i]);
    if (preset == nullptr) {
      std::string names;
      for (const Preset& p : kPresets) names += std::string(names.empty() ? "" : ", ") + p.name;
      const std::string suffix = "\" is not a preset; the presets are : " + names;
      option_error(setup, "\"", argv[i], suffix.c_str());
    }
    // The parser only reads its words; the table's stay unchanged.
    for (const char* word : preset->words) {
      if (word != nullptr) words.push_back(const_cast<char*>(word));
    }
    setup.options.preset = preset->name;
  }
  // "prog a.fa -X 30 --preset divergent" becomes "prog -X 50 -p ... a.fa -X 30", so the user's 30
  // is read last and wins.
  words.insert(words.end(), own.begin(), own.end());
  return words;
}

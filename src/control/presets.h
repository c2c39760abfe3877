// Named option sets (--preset NAME): each stands for option words that the
// parser reads as if they had been typed before the user's own words, so
// that every option the user gives still overrides them.
#pragma once

#include <string>
#include <vector>

#include "common/search_setup.h"

inline constexpr int kPresetWords = 4;  // option words of the largest preset

struct Preset {
  const char* name;
  const char* words[kPresetWords];  // as typed; unused slots null
  const char* summary;              // what it is for, for the listing
};

// The preset called `name`, or null.
const Preset* find_preset(const char* name);

// The preset's words joined by single blanks ("-X 50 -p ...").
std::string preset_words(const Preset& preset);

// The listing of --preset: one line per preset, its name, its words and
// its summary.
std::string preset_listing();

// argv with every "--preset NAME" taken out and the words of the presets
// named put right after argv[0], in the order named; the words keep
// pointing into argv and into the preset table. Any word "--preset"
// counts, even where an option's value would stand. Records the last
// preset named in setup.options.preset. "--preset" as the last word, or
// "--preset list", writes the listing to standard output and ends the
// process with status 0; an unknown name is an option error that lists
// the presets.
std::vector<char*> expand_presets(SearchSetup& setup, int argc, char** argv);

// Two searches in one process through the library, no command line: the
// example pair with the default indel rate, then the query file compared
// with itself at -i 0, each printed in the BLAST-like tabular mode.
//
//   two_searches examples/query.fa examples/text.fa
#include <cstdio>

#include "sarn/sarn.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: two_searches query.fa text.fa\n");
    return 1;
  }
  sarn::SearchHandle pair = sarn::configure({argv[1], argv[2]});
  sarn::run(*pair);
  std::printf("# %s against %s\n", argv[1], argv[2]);
  sarn::print(*pair, 2, stdout);

  sarn::SearchHandle self = sarn::configure({"-i", "0", argv[1]});
  sarn::run(*self);
  std::printf("# %s against itself, -i 0\n", argv[1]);
  sarn::print(*self, 2, stdout);
  return 0;
}

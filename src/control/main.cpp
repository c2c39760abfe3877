#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "control/driver.h"

namespace {

// A standard descriptor the caller left closed would be taken by the next
// file opened: the -o file opened as descriptor 2 would receive the
// warnings, dots and report. Each closed one is opened on /dev/null first
// (open takes the lowest free descriptor, so 0, 1, 2 in turn).
void fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  fill_closed_standard_descriptors();
  return run_sarn(argc, argv);
}

// Runs the built sarn as a user would: its own process, arguments passed
// without a shell, optionally inside a scratch directory holding fixture
// files, with standard output, standard error and the exit status captured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

namespace blackbox {

struct Result {
  int status = -1;         // exit status; 128 + signal number when killed by a signal
  bool timed_out = false;  // killed because it ran past the time limit
  std::string out;
  std::string err;
};

// A scratch directory, removed with everything in it when the object dies.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sarn-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& content) const {
    std::ofstream stream(file(name), std::ios::binary);
    stream << content;
    if (!stream) throw std::runtime_error("cannot write fixture " + name);
  }

  std::string read(const std::string& name) const {
    std::ifstream stream(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// Runs `executable` with `args` (argv[1..]) in `dir` (the current directory
// when empty). Standard input is /dev/null. Both output pipes are drained
// together so that a chatty child never blocks; past `timeout_seconds` the
// child is killed and `timed_out` set.
inline Result run(const std::string& executable, const std::vector<std::string>& args, const std::string& dir = "",
                  int timeout_seconds = 300) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> words;
  words.push_back(executable);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  Result result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status)) result.status = 128 + WTERMSIG(wait_status);
  return result;
}

// The built sarn of this tree.
inline Result run_sarn(const std::vector<std::string>& args, const std::string& dir = "", int timeout_seconds = 300) {
  return run(SARN_EXECUTABLE, args, dir, timeout_seconds);
}

// A file of the source tree (expected texts, fixtures).
// How many times `word` stands in `s` (overlaps counted).
inline size_t count(const std::string& s, const std::string& word) {
  size_t n = 0;
  for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + 1)) ++n;
  return n;
}

// Whether a sanitizer reported a fault on standard error.
inline bool has_crash_report(const std::string& err) {
  return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

// The run report from its first line on, without its times: what must not
// change between runs that differ only in their timing.
inline std::string report_counters(const std::string& err) {
  const size_t at = err.find(std::string(79, '-'));
  if (at == std::string::npos) return "";
  std::istringstream lines(err.substr(at));
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("cpu-time") == std::string::npos && line.find("real-time spent") == std::string::npos) {
      kept += line + "\n";
    }
  }
  return kept;
}

inline std::string source_file(const std::string& relative) {
  std::ifstream stream(std::string(SARN_SOURCE_DIR) + "/" + relative, std::ios::binary);
  if (!stream) throw std::runtime_error("missing source file " + relative);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// A test with the example pair written as query.fa and text.fa in its own
// scratch directory, where `run` runs the built sarn.
class ExamplePair : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("query.fa", source_file("examples/query.fa"));
    dir_.write("text.fa", source_file("examples/text.fa"));
  }
  Result run(const std::vector<std::string>& args, int timeout = 120) {
    return run_sarn(args, dir_.path(), timeout);
  }
  ScratchDir dir_;
};

}  // namespace blackbox

// Times two commands as whole processes, run alternately (A B A B ...), so drift in the machine's
// speed falls on both alike:
//
//   spawn_compare RUNS COMMAND_A [ARG ...] -- COMMAND_B [ARG ...]
//
// Each run is posix_spawn to waitpid on the monotonic clock, standard input and output on
// /dev/null. Prints the median wall time of each command, and the median of the pair-by-pair ratios
// A / B. Five warm-up pairs are not counted.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Wall time of one run in microseconds; exits on a failure to start or a non-zero status.
double run_once(const std::vector<char*>& argv, const posix_spawn_file_actions_t& actions) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "spawn_compare: cannot start %s\n", argv[0]);
    std::exit(2);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "spawn_compare: %s failed (status %d)\n", argv[0], status);
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: spawn_compare RUNS COMMAND_A [ARG ...] -- COMMAND_B [ARG ...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<char*> a, b;
  std::vector<char*>* current = &a;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0 && current == &a) {
      current = &b;
    } else {
      current->push_back(argv[i]);
    }
  }
  if (runs < 1 || a.empty() || b.empty()) {
    std::fprintf(stderr, "spawn_compare: need RUNS >= 1 and two commands\n");
    return 2;
  }
  a.push_back(nullptr);
  b.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  for (int i = 0; i < 5; ++i) {
    run_once(a, actions);
    run_once(b, actions);
  }
  std::vector<double> ta, tb, ratios;
  for (int i = 0; i < runs; ++i) {
    ta.push_back(run_once(a, actions));
    tb.push_back(run_once(b, actions));
    ratios.push_back(ta.back() / tb.back());
  }
  std::printf("A %-40s median %8.1f us  (min %.1f, max %.1f)\n", a[0], median(ta),
              *std::min_element(ta.begin(), ta.end()), *std::max_element(ta.begin(), ta.end()));
  std::printf("B %-40s median %8.1f us  (min %.1f, max %.1f)\n", b[0], median(tb),
              *std::min_element(tb.begin(), tb.end()), *std::max_element(tb.begin(), tb.end()));
  std::printf("A / B, median of %d alternating pairs: %.3f\n", runs, median(ratios));
  posix_spawn_file_actions_destroy(&actions);
  return 0;
}

// Lock-step round trips against `orvane-kestrix mcp`: one request line written to the server's
// standard input, its reply line read from its standard output, then the next request.
//
// Usage: mcp_lockstep <orvane-kestrix> [round trips] [request line]
// Prints the median, p90, p99 and maximum round-trip time in microseconds. The run is bounded by
// the count (default 20000, at most 1000000) and by 60 seconds of wall time.
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kDefaultRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrix_search",)"
    R"("arguments":{"query":"wordpres"}}})";
constexpr int kWarmup = 500;
constexpr auto kTimeLimit = std::chrono::seconds(60);

struct Child {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

Child spawn_server(const char* exe) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
  Child child;
  child.pid = ::fork();
  if (child.pid < 0) std::exit(1);
  if (child.pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(exe, exe, "mcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  child.to_child = in[1];
  child.from_child = out[0];
  return child;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until one whole line has arrived; bytes after it stay in `pending`.
bool read_line(int fd, std::string& pending) {
  char buf[65536];
  for (;;) {
    const std::size_t lf = pending.find('\n');
    if (lf != std::string::npos) {
      pending.erase(0, lf + 1);
      return true;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

double percentile(const std::vector<double>& sorted, double p) {
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: mcp_lockstep <orvane-kestrix> [round trips] [request line]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const int count = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 1'000'000) : 20'000;
  std::string request(argc > 3 ? std::string_view(argv[3]) : kDefaultRequest);
  request += '\n';

  const Child child = spawn_server(argv[1]);
  std::string pending;
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kWarmup + count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!write_all(child.to_child, request) || !read_line(child.from_child, pending)) {
      fmt::print(stderr, "server stopped answering after {} round trips\n", i);
      return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= kWarmup) micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    if (t1 - started > kTimeLimit) break;
  }
  ::close(child.to_child);
  ::close(child.from_child);
  int status = 0;
  ::waitpid(child.pid, &status, 0);

  std::sort(micros.begin(), micros.end());
  fmt::print("round trips {}  median {:.1f} us  p90 {:.1f} us  p99 {:.1f} us  max {:.1f} us\n",
             micros.size(), percentile(micros, 0.5), percentile(micros, 0.9),
             percentile(micros, 0.99), micros.back());
  return 0;
}

#include "support/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrix::support {
namespace {

// Writes everything, retrying on EINTR and short writes. Returns 0 or the errno of the failure.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

void write_stdout_or_exit(std::string_view text) {
  const int err = write_all(STDOUT_FILENO, text);
  if (err == 0) return;
  // The operating system's own text and its error number.
  std::string message = "failed printing to stdout: ";
  message += std::strerror(err);
  message += " (os error " + std::to_string(err) + ")\n";
  write_stderr(message);
  std::_Exit(1);
}

void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace kestrix::support

#include "support/output.hpp"

#include <fcntl.h>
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

void reserve_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Standard input is only ever read, the other two only written: opening the wrong direction
    // keeps every use failing with EBADF. open() returns the lowest free number, which is `fd`.
    const int flags = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    const int got = ::open("/dev/null", flags);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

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

void write_stdout_best_effort(std::string_view text) { write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace kestrix::support

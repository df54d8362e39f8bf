// Writing reports to standard output. A report that cannot be written stops the process with
// "failed printing to stdout: <error>" on standard error and exit status 1; SIGPIPE is ignored
// process-wide so a closed pipe shows up as EPIPE here instead of killing the process.
#pragma once

#include <string_view>

namespace kestrix::support {

/// Ignores SIGPIPE for the whole process. Call once at start-up.
void ignore_sigpipe();

/// Makes descriptors 0, 1 and 2 that are closed at start-up stay unusable: each is pointed at
/// /dev/null opened for the other direction, so reading or writing it still fails with EBADF, as
/// on a closed descriptor, while no socket or internal descriptor can take its number. Call once
/// at start-up, before anything opens a descriptor.
void reserve_standard_streams();

/// Writes all of `text` to standard output (fd 1) or stops the process as described above.
void write_stdout_or_exit(std::string_view text);

/// Writes all of `text` to standard output, ignoring failures (help texts, the server's online
/// line).
void write_stdout_best_effort(std::string_view text);

/// Writes all of `text` to standard error, ignoring failures.
void write_stderr(std::string_view text);

}  // namespace kestrix::support

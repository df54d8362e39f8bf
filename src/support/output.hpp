// Writing reports to standard output. A report that cannot be written stops the process with
// "failed printing to stdout: <error>" on standard error and exit status 1; SIGPIPE is ignored
// process-wide so a closed pipe shows up as EPIPE here instead of killing the process.
#pragma once

#include <string_view>

namespace kestrix::support {

/// Ignores SIGPIPE for the whole process. Call once at start-up.
void ignore_sigpipe();

/// Writes all of `text` to standard output (fd 1) or stops the process as described above.
void write_stdout_or_exit(std::string_view text);

/// Writes all of `text` to standard error, ignoring failures.
void write_stderr(std::string_view text);

}  // namespace kestrix::support

// The line transport of the agent tool server, apart from the process's standard streams so that
// it can be driven through any pair of file descriptors.
#pragma once

#include <string>
#include <string_view>

#include "engine/fleet_engine.hpp"

namespace kestrix::mcp {

/// Handles one line (without its LF) and appends the reply line, if any, to `out`.
/// A CR at the end of the line is dropped first. A line that is not valid UTF-8 gets the parse
/// error reply naming the column of its first bad byte ("invalid UTF-8 at line 1 column N");
/// blank lines (after trimming Unicode white space) and notifications (requests without an id or
/// with a null id) get no reply; a line that does not read as a request gets the parse error
/// reply. Every other line gets exactly one reply line.
void handle_line(std::string_view line, engine::FleetEngine& engine, std::string& out);

/// Reads lines from `in_fd` and writes the replies to `out_fd`, in request order, until the input
/// ends or a read fails. Every reply is written before the server next waits for input (and before
/// it returns); replies to lines that arrived together may share one write. Failed writes are
/// ignored. Lines have no length limit; the memory a line takes is given back once it is served.
void serve_lines(int in_fd, int out_fd, engine::FleetEngine& engine);

}  // namespace kestrix::mcp

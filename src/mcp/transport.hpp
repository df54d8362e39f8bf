// The line transport of the agent tool server, apart from the process's standard streams so that
// it can be driven through any pair of file descriptors.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/fleet_engine.hpp"

namespace kestrix::mcp {

/// Handles one line (without its LF) and appends the reply line, if any, to `out`.
/// Returns false when the line is not valid UTF-8: the server must stop without replying.
/// Blank lines (after trimming Unicode white space) and notifications (requests without an id or
/// with a null id) produce no reply; a line that does not read as a request gets the parse error
/// reply.
bool handle_line(std::string_view line, engine::FleetEngine& engine, std::string& out);

/// Reads lines from `in_fd` and writes the replies to `out_fd`, in request order, until the input
/// ends, a read fails or a line is not valid UTF-8. Every reply is written before the server next
/// waits for input (and before it returns); replies to lines that arrived together may share one
/// write. Failed writes are ignored. Lines have no length limit.
void serve_lines(int in_fd, int out_fd, engine::FleetEngine& engine);

}  // namespace kestrix::mcp

// Writing JSON text back in the writer's own form without building it as a JsonValue.
#pragma once

#include <string_view>

#include "support/json.hpp"

namespace kestrix::support {

/// Writes the one JSON value in `text` (JSON white space around it allowed) to `w` exactly as
/// `w.value(v)` writes the value `v` that read_json gives for `text`: numbers and strings in the
/// writer's forms, object members sorted by key in ascending byte order with the last of a
/// repeated key kept. The value is not built: scalars are read one at a time, arrays element by
/// element, and an object costs one offset per member while it is written (its list of members
/// stays within about twice its distinct keys), so memory follows the length of the text, never
/// the number of values in it.
/// Returns false, having written nothing, when `text` does not read as one value.
bool rewrite_json(JsonWriter& w, std::string_view text);

/// rewrite_json for a text already checked, such as the text of a value that
/// JsonReader::read_raw_value gives: it is not checked again.
/// REQUIRES: `checked` reads as one value.
void rewrite_checked_json(JsonWriter& w, std::string_view checked);

}  // namespace kestrix::support

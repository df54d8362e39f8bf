#include "hud/request_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace kestrix::hud {
namespace {

constexpr std::size_t kInitialBuffer = 1024;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Calls `visit(name, value)` for every header line of `head` (the lines after the request line
// up to the empty line). Lines without a colon are skipped.
template <typename Visit>
void for_each_header(std::string_view head, Visit visit) {
  std::size_t lf = head.find('\n');
  while (lf != std::string_view::npos) {
    head.remove_prefix(lf + 1);
    lf = head.find('\n');
    const std::string_view line = head.substr(0, lf);
    if (line.empty() || line == "\r") return;  // the empty line ends the head
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    visit(line.substr(0, colon), trim_ows(line.substr(colon + 1)));
  }
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_loopback_host(std::string_view value) {
  std::string_view host = value;
  std::string_view rest;
  if (!value.empty() && value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    host = value.substr(0, close + 1);
    rest = value.substr(close + 1);
  } else if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    rest = value.substr(colon);
  }
  if (!rest.empty() && !(rest.front() == ':' && is_digits(rest.substr(1)))) return false;
  return host == "127.0.0.1" || iequals(host, "localhost") || host == "[::1]";
}

bool is_own_origin(std::string_view value, std::uint16_t port) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
  const std::string_view port_text(digits, static_cast<std::size_t>(end - digits));
  for (const std::string_view base :
       {std::string_view("http://127.0.0.1:"), std::string_view("http://localhost:")}) {
    if (value.size() == base.size() + port_text.size() && value.starts_with(base) &&
        value.ends_with(port_text)) {
      return true;
    }
  }
  return false;
}

}  // namespace

RequestReader::RequestReader() { buf_.resize(kInitialBuffer); }

std::span<char> RequestReader::prepare() {
  // While the head is open, read no further than the head limit; afterwards, no further than the
  // declared body.
  const std::size_t limit =
      head_complete() ? head_end_ + static_cast<std::size_t>(content_length_) : kMaxHeadBytes;
  if (size_ == buf_.size() && buf_.size() < limit) {
    buf_.resize(std::min<std::size_t>(std::max(buf_.size() * 2, kInitialBuffer), limit));
  }
  const std::size_t end = std::min(buf_.size(), limit);
  if (end <= size_) return {};
  return {buf_.data() + size_, end - size_};
}

RequestReader::Status RequestReader::commit(std::size_t n) {
  size_ += n;
  if (status_ != Status::kNeedMore) return status_;
  if (!head_complete()) {
    find_head_end();
    if (!head_complete()) {
      if (size_ >= kMaxHeadBytes) status_ = Status::kHeadTooLarge;
      return status_;
    }
    content_length_ = parse_content_length(head());
    if (content_length_ > kMaxBodyBytes) {
      status_ = Status::kBodyTooLarge;
      return status_;
    }
  }
  if (size_ >= head_end_ + content_length_) status_ = Status::kComplete;
  return status_;
}

void RequestReader::find_head_end() {
  // The head ends at the first empty line after the request line: a line feed followed by
  // another line feed, optionally with a carriage return between them.
  while (scan_pos_ < size_) {
    const void* lf = std::memchr(buf_.data() + scan_pos_, '\n', size_ - scan_pos_);
    if (lf == nullptr) {
      scan_pos_ = size_;
      return;
    }
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.data());
    if (at + 1 >= size_) {
      scan_pos_ = at;  // look at this line feed again once more bytes are in
      return;
    }
    if (buf_[at + 1] == '\n') {
      head_end_ = at + 2;
      return;
    }
    if (buf_[at + 1] == '\r') {
      if (at + 2 >= size_) {
        scan_pos_ = at;
        return;
      }
      if (buf_[at + 2] == '\n') {
        head_end_ = at + 3;
        return;
      }
    }
    scan_pos_ = at + 1;
  }
}

std::string_view RequestReader::request_bytes() const {
  if (!head_complete()) return {buf_.data(), size_};
  const std::uint64_t body = std::min<std::uint64_t>(size_ - head_end_, content_length_);
  return {buf_.data(), head_end_ + static_cast<std::size_t>(body)};
}

std::string_view RequestReader::head() const {
  return {buf_.data(), head_complete() ? head_end_ : size_};
}

std::uint64_t parse_content_length(std::string_view head) {
  std::uint64_t length = 0;
  bool seen = false;
  for_each_header(head, [&](std::string_view name, std::string_view value) {
    if (seen || !iequals(name, "content-length")) return;
    seen = true;
    if (!is_digits(value)) return;
    for (const char c : value) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        length = std::numeric_limits<std::uint64_t>::max();
        return;
      }
      length = length * 10 + digit;
    }
  });
  return length;
}

bool is_foreign_request(std::string_view head, std::uint16_t port) {
  bool foreign = false;
  for_each_header(head, [&](std::string_view name, std::string_view value) {
    if (iequals(name, "host")) {
      foreign = foreign || !is_loopback_host(value);
    } else if (iequals(name, "origin")) {
      foreign = foreign || !is_own_origin(value, port);
    }
  });
  return foreign;
}

}  // namespace kestrix::hud

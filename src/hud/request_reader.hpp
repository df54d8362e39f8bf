// Collects one HTTP request from a stream of reads: the head up to its empty line, then exactly
// Content-Length body bytes. It owns the bytes; the socket side only hands it what arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::hud {

/// The head may hold at most this many bytes, its empty line included.
inline constexpr std::size_t kMaxHeadBytes = 8192;
/// The largest body a request may declare.
inline constexpr std::uint64_t kMaxBodyBytes = 1024 * 1024;

class RequestReader {
 public:
  enum class Status {
    kNeedMore,      // keep reading
    kComplete,      // head and declared body are in
    kHeadTooLarge,  // no empty line within kMaxHeadBytes
    kBodyTooLarge,  // Content-Length above kMaxBodyBytes
  };

  RequestReader();

  /// Free space for the next read. Never empty while the status is kNeedMore, and never larger
  /// than what the request can still use, so bytes after the request are left in the socket.
  std::span<char> prepare();
  /// Accounts for `n` bytes written into the span from prepare(); returns the new status.
  Status commit(std::size_t n);
  Status status() const { return status_; }

  /// The request so far: the head and the body bytes that arrived, never more than declared. A
  /// peer that closes early is served with this.
  std::string_view request_bytes() const;
  /// The head, up to and including its empty line; all bytes when the head is incomplete.
  std::string_view head() const;
  bool head_complete() const { return head_end_ != 0; }
  std::uint64_t content_length() const { return content_length_; }

 private:
  void find_head_end();

  std::string buf_;
  std::size_t size_ = 0;
  std::size_t scan_pos_ = 0;  // next byte where a line feed may start the empty line
  std::size_t head_end_ = 0;  // 0 until the head is complete
  std::uint64_t content_length_ = 0;
  Status status_ = Status::kNeedMore;
};

/// The Content-Length of `head` (0 when absent or not a decimal number); a value too large for
/// 64 bits saturates. The first Content-Length header counts.
std::uint64_t parse_content_length(std::string_view head);

/// True when `head` carries a Host header whose host is not 127.0.0.1, localhost or [::1] (any
/// port), or an Origin header other than http://127.0.0.1:`port` or http://localhost:`port`.
/// Such requests come from foreign pages (cross-origin or DNS rebinding) and are refused.
bool is_foreign_request(std::string_view head, std::uint16_t port);

}  // namespace kestrix::hud

// Collects one HTTP request from a stream of reads: the head up to its empty line, parsed once and
// checked by the request guard, then exactly Content-Length body bytes. It owns the bytes and
// accounts for them in the server's request budget; the socket side only hands it what arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hud/request.hpp"
#include "hud/request_budget.hpp"
#include "hud/request_guard.hpp"

namespace kestrix::hud {

/// The head may hold at most this many bytes, its empty line included.
inline constexpr std::size_t kMaxHeadBytes = 8192;
/// The largest body a request may declare.
inline constexpr std::uint64_t kMaxBodyBytes = 1024 * 1024;

class RequestReader {
 public:
  enum class Status {
    kNeedMore,  // keep reading
    kComplete,  // the request is in (or the peer ended and it is what arrived): route it
    kRefused,   // refusal() says why; no more bytes are taken
  };

  /// Head bytes are taken from `budget` as the head buffer grows, the declared body once the head
  /// is complete; all of it goes back on release() or destruction. `budget` must outlive the
  /// reader.
  explicit RequestReader(RequestBudget& budget);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  /// Free space for the next read, never larger than what the request can still use (so bytes
  /// after the body stay in the socket). Empty unless the status is kNeedMore; when the budget has
  /// no room for a larger head buffer the request is refused (503) and the span is empty.
  std::span<char> prepare();
  /// Accounts for `n` bytes written into the span from prepare(); returns the new status.
  Status commit(std::size_t n);
  /// The peer ended its side: the request is what arrived. A head without its empty line is parsed
  /// and checked as it stands, a short body is kept short. No effect unless kNeedMore or when
  /// nothing arrived at all.
  Status finish();

  Status status() const { return status_; }
  std::optional<Refusal> refusal() const { return refusal_; }
  /// No byte has arrived.
  bool empty() const { return taken_ == 0; }
  /// The head has been parsed (the request line and fields are known), also for most refusals.
  bool head_parsed() const { return parsed_; }
  /// The parsed request; its texts are valid UTF-8 (ill-formed bytes replaced by U+FFFD) and live
  /// as long as the reader's buffers. REQUIRES: head_parsed().
  const HudRequest& request() const { return request_; }
  /// The text the head was parsed from. REQUIRES: head_parsed().
  std::string_view head_text() const { return head_text_; }
  /// Bytes this reader holds of the budget.
  std::size_t budget_held() const { return held_; }

  /// Frees the buffers and gives the budget back; request() and head_text() are invalid after.
  void release();

 private:
  bool grow_head();
  void parse_head(std::size_t end);
  void take_body(std::size_t end);
  void complete();
  void refuse(Refusal refusal);

  RequestBudget& budget_;
  std::size_t held_ = 0;  // taken from the budget
  std::size_t taken_ = 0;

  std::unique_ptr<char[]> head_;
  std::size_t head_capacity_ = 0;
  std::size_t head_size_ = 0;
  std::size_t head_resume_ = 0;  // where the search for the empty line goes on
  std::string head_replaced_;    // the head with ill-formed UTF-8 replaced, when it had any
  std::string_view head_text_;

  std::unique_ptr<char[]> body_;
  std::size_t body_length_ = 0;  // declared and reserved
  std::size_t body_size_ = 0;    // arrived
  std::string body_replaced_;

  bool head_complete_ = false;
  bool parsed_ = false;
  HudRequest request_;
  std::optional<Refusal> refusal_;
  Status status_ = Status::kNeedMore;
};

}  // namespace kestrix::hud

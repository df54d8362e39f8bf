/*
 * Gathers one request in two owned buffers. The head buffer doubles up to kMaxHeadBytes, and each
 * growth is paid from the shared budget. The body buffer is reserved whole, at the declared
 * length, once the head passes check_request_head. prepare() lends free space, commit() accounts
 * for it, and finish() settles an early end of stream. The status leaves kNeedMore only through
 * complete() or refuse().
 */
#include "hud/request_reader.hpp"

#include <algorithm>
#include <cstring>

#include "support/unicode.hpp"

namespace kestrix::hud {
namespace {

constexpr std::size_t kInitialHeadBuffer = 1024;

// `bytes`, or a copy with ill-formed UTF-8 replaced kept in `replaced` when it has any.
std::string_view valid_text(std::string_view bytes, std::string& replaced) {
  if (support::is_valid_utf8(bytes)) return bytes;
  // The request's views point into `replaced`, so it must stay alive as long as they do.
  replaced = support::utf8_replace_invalid(bytes);
  return replaced;
}

}  // namespace

RequestReader::RequestReader(RequestBudget& budget) : budget_(budget) {}

RequestReader::~RequestReader() { release(); }

void RequestReader::release() {
  head_.reset();
  body_.reset();
  std::string().swap(head_replaced_);
  std::string().swap(body_replaced_);
  head_text_ = {};
  request_ = HudRequest();
  budget_.give_back(held_);
  held_ = 0;
}

bool RequestReader::grow_head() {
  // Capacities go 1024, 2048, 4096, 8192; only the growth is charged, so a full head holds 8192
  // bytes of budget in total.
  const std::size_t capacity =
      head_capacity_ == 0 ? kInitialHeadBuffer : std::min(head_capacity_ * 2, kMaxHeadBytes);
  if (!budget_.try_take(capacity - head_capacity_)) return false;
  held_ += capacity - head_capacity_;
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (head_size_ != 0) std::memcpy(grown.get(), head_.get(), head_size_);
  head_ = std::move(grown);
  head_capacity_ = capacity;
  return true;
}

std::span<char> RequestReader::prepare() {
  if (status_ != Status::kNeedMore) return {};
  if (head_complete_) return {body_.get() + body_size_, body_length_ - body_size_};
  if (head_size_ == head_capacity_ && !grow_head()) {
    refuse(Refusal::kServiceUnavailable);
    return {};
  }
  return {head_.get() + head_size_, head_capacity_ - head_size_};
}

RequestReader::Status RequestReader::commit(std::size_t n) {
  if (status_ != Status::kNeedMore) return status_;
  taken_ += n;
  if (head_complete_) {
    body_size_ += n;
    if (body_size_ == body_length_) complete();
    return status_;
  }
  head_size_ += n;
  const std::size_t end = find_head_end({head_.get(), head_size_}, head_resume_);
  if (end != std::string_view::npos) {
    head_complete_ = true;
    parse_head(end);
    // Bytes read past the empty line are the body's start; take_body runs only when the guard let
    // the head through.
    if (status_ == Status::kNeedMore) take_body(end);
  } else if (head_size_ >= kMaxHeadBytes) {
    refuse(Refusal::kHeadTooLarge);
  }
  return status_;
}

RequestReader::Status RequestReader::finish() {
  if (status_ != Status::kNeedMore || taken_ == 0) return status_;
  if (!head_complete_) {
    parse_head(head_size_);
    if (status_ != Status::kNeedMore) return status_;
  }
  complete();
  return status_;
}

void RequestReader::parse_head(std::size_t end) {
  head_text_ = valid_text({head_.get(), end}, head_replaced_);
  request_ = parse_request_head(head_text_);
  // Set before the check, so a refused request still knows its method and a HEAD gets its refusal
  // head-only.
  parsed_ = true;
  if (const std::optional<Refusal> refusal = check_request_head(request_)) refuse(*refusal);
}

void RequestReader::take_body(std::size_t end) {
  // The guard has refused any declared length above kMaxBodyBytes.
  body_length_ = static_cast<std::size_t>(request_.content_length);
  if (body_length_ != 0) {
    // The whole declared length is reserved at once; without room the request is refused with 503.
    if (!budget_.try_take(body_length_)) {
      body_length_ = 0;
      refuse(Refusal::kServiceUnavailable);
      return;
    }
    held_ += body_length_;
    body_ = std::make_unique_for_overwrite<char[]>(body_length_);
  }
  // Body bytes that came with the head's last read; anything past the body is not ours.
  body_size_ = std::min(head_size_ - end, body_length_);
  if (body_size_ != 0) std::memcpy(body_.get(), head_.get() + end, body_size_);
  // A zero-length body completes here at once.
  if (body_size_ == body_length_) complete();
}

void RequestReader::complete() {
  request_.body = valid_text({body_.get(), body_size_}, body_replaced_);
  status_ = Status::kComplete;
}

void RequestReader::refuse(Refusal refusal) {
  refusal_ = refusal;
  status_ = Status::kRefused;
}

}  // namespace kestrix::hud

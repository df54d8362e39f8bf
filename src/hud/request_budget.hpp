// The memory budget for request bytes: one account shared by every connection of a server, so the
// bytes buffered for requests stay within a bound whatever clients send.
#pragma once

#include <atomic>
#include <cstddef>

namespace kestrix::hud {

/// The bytes all connections may hold for requests at once, 256 MiB unless a server says otherwise.
inline constexpr std::size_t kDefaultRequestBudget = std::size_t{256} << 20;

/// A lock-free account of bytes in use against a fixed limit. Thread-safe.
class RequestBudget {
 public:
  explicit RequestBudget(std::size_t limit = kDefaultRequestBudget) : limit_(limit) {}
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  /// Takes `bytes` from the budget and returns true, or takes nothing and returns false when they
  /// do not fit in what is left.
  bool try_take(std::size_t bytes) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
  }
  /// Returns `bytes` taken earlier.
  void give_back(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  std::size_t in_use() const { return used_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace kestrix::hud

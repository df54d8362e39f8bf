// Connection deadlines without a timer per connection: every open connection sits in one list
// with the instant it must be done by; a periodic sweep shuts down the sockets that ran late.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace kestrix::hud {

class DeadlineList {
 public:
  using Clock = std::chrono::steady_clock;

  /// One connection's place in the list. Lives inside the connection (no allocation).
  struct Entry {
    Entry* prev = nullptr;
    Entry* next = nullptr;
    int fd = -1;
    std::atomic<Clock::rep> deadline{0};
    std::atomic<bool> expired{false};

    void set_deadline(Clock::time_point t) {
      deadline.store(t.time_since_epoch().count(), std::memory_order_relaxed);
    }
  };

  DeadlineList();
  DeadlineList(const DeadlineList&) = delete;
  DeadlineList& operator=(const DeadlineList&) = delete;

  /// REQUIRES: `entry` is not listed, its fd stays open until remove(entry) returns.
  void add(Entry& entry);
  void remove(Entry& entry);
  /// Marks every entry whose deadline has passed as expired and shuts its socket down both ways,
  /// so its pending read sees end of stream and its pending write fails. Thread-safe.
  void sweep(Clock::time_point now);

 private:
  std::mutex mu_;
  Entry head_;  // sentinel of a circular list
};

/// Keeps an entry listed for the lifetime of a scope.
class DeadlineGuard {
 public:
  DeadlineGuard(DeadlineList& list, DeadlineList::Entry& entry) : list_(list), entry_(entry) {
    list_.add(entry_);
  }
  ~DeadlineGuard() { list_.remove(entry_); }
  DeadlineGuard(const DeadlineGuard&) = delete;
  DeadlineGuard& operator=(const DeadlineGuard&) = delete;

 private:
  DeadlineList& list_;
  DeadlineList::Entry& entry_;
};

}  // namespace kestrix::hud

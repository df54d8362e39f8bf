#include "hud/deadlines.hpp"

#include <sys/socket.h>

namespace kestrix::hud {

DeadlineList::DeadlineList() {
  head_.prev = &head_;
  head_.next = &head_;
}

void DeadlineList::add(Entry& entry) {
  std::lock_guard lock(mu_);
  entry.prev = head_.prev;
  entry.next = &head_;
  head_.prev->next = &entry;
  head_.prev = &entry;
}

void DeadlineList::remove(Entry& entry) {
  std::lock_guard lock(mu_);
  entry.prev->next = entry.next;
  entry.next->prev = entry.prev;
  entry.prev = entry.next = nullptr;
}

void DeadlineList::sweep(Clock::time_point now) {
  const Clock::rep now_count = now.time_since_epoch().count();
  std::lock_guard lock(mu_);
  for (Entry* e = head_.next; e != &head_; e = e->next) {
    if (e->deadline.load(std::memory_order_relaxed) > now_count) continue;
    if (e->expired.exchange(true, std::memory_order_acq_rel)) continue;
    // The fd is still open: its owner removes the entry (under this lock) before closing it.
    ::shutdown(e->fd, SHUT_RDWR);
  }
}

}  // namespace kestrix::hud

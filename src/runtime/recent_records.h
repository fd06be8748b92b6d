// RecentRecords: what a recording stand-in keeps of the requests it was asked, the newest few only.
// The program itself runs on some stand-ins (no display, no session bus, no controller driver), so
// their records must not grow for as long as the server runs. Not locked: its owner's lock guards
// it.
#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <utility>
#include <vector>

namespace tessarix::runtime {

// Tests record a handful of entries before they read them back; a server that runs for weeks on
// a stand-in keeps this many recent requests of each kind, a few kilobytes, and no more.
inline constexpr std::size_t kRecentRecordsKept = 256;

template <typename T>
class RecentRecords {
 public:
  explicit RecentRecords(std::size_t kept = kRecentRecordsKept) : kept_(kept) {}

  // Adds the newest entry; the oldest one goes once `kept` are held.
  void push_back(T entry) {
    if (entries_.size() >= kept_) entries_.pop_front();
    entries_.push_back(std::move(entry));
  }

  // The entries held, oldest first.
  std::vector<T> copy() const { return {entries_.begin(), entries_.end()}; }

  // The entries held, oldest first; the record is empty afterwards.
  std::vector<T> take() {
    std::vector<T> taken(std::make_move_iterator(entries_.begin()),
                         std::make_move_iterator(entries_.end()));
    entries_.clear();
    return taken;
  }

  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t kept_;
  std::deque<T> entries_;
};

}  // namespace tessarix::runtime

// RecentRecords: what a recording stand-in keeps of the requests it was asked, the newest few only.
// The program itself runs on some stand-ins (no display, no session bus, no controller driver), so
// their records must not grow for as long as the server runs. Not locked: its owner's lock guards
// it.
#pragma once

#include <algorithm>
#include <cstddef>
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
  explicit RecentRecords(std::size_t kept = kRecentRecordsKept) : kept_(kept == 0 ? 1 : kept) {}

  // Adds the newest entry; the oldest one goes once `kept` are held. A ring over storage that
  // stops growing at `kept`: a stand-in on a hot path records without allocating.
  void push_back(T entry) {
    if (entries_.size() < kept_) {
      entries_.push_back(std::move(entry));
      return;
    }
    entries_[oldest_] = std::move(entry);
    oldest_ = (oldest_ + 1) % kept_;
  }

  // The entries held, oldest first.
  std::vector<T> copy() const {
    std::vector<T> out;
    out.reserve(entries_.size());
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      out.push_back(entries_[(oldest_ + k) % entries_.size()]);
    }
    return out;
  }

  // The entries held, oldest first; the record is empty afterwards.
  std::vector<T> take() {
    std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(oldest_),
                entries_.end());
    oldest_ = 0;
    std::vector<T> taken = std::move(entries_);
    entries_ = {};
    return taken;
  }

  void clear() {
    entries_.clear();
    oldest_ = 0;
  }
  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t kept_;
  std::vector<T> entries_;
  std::size_t oldest_ = 0;  // where the ring starts once it is full
};

}  // namespace tessarix::runtime

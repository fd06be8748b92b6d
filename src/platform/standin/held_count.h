// What a stand-in whose objects make further objects keeps of them: the requests they were
// asked (the recent ones only) and how many are still held. Each such object holds one HeldCount
// over the stand-in's shared state, so a test can check that a failed set-up let go of
// everything it made.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/recent_records.h"

namespace tessarix::platform {

struct HeldObjectsRecord {
  mutable std::mutex mutex;
  runtime::RecentRecords<std::string> requests;
  int held = 0;

  void record(std::string request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
  }
  std::vector<std::string> recorded() const {
    std::lock_guard lock(mutex);
    return requests.copy();
  }
  int held_now() const {
    std::lock_guard lock(mutex);
    return held;
  }
};

template <typename Shared>
class HeldCount {
 public:
  explicit HeldCount(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->held;
  }
  ~HeldCount() {
    std::lock_guard lock(shared_->mutex);
    --shared_->held;
  }
  HeldCount(const HeldCount&) = delete;
  HeldCount& operator=(const HeldCount&) = delete;

  Shared& shared() const { return *shared_; }
  const std::shared_ptr<Shared>& handle() const { return shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessarix::platform

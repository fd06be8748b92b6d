// Taking and giving back shares of a budget, the whole and each address's part under one lock.
#include "core/request_budget.h"

#include <utility>

namespace tessarix::server {

Budget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      source_(other.source_),
      amount_(std::exchange(other.amount_, 0)) {}

Budget::Share& Budget::Share::operator=(Share&& other) noexcept {
  if (this == &other) return *this;
  if (budget_ && amount_ > 0) budget_->give_back(source_, amount_);
  budget_ = std::exchange(other.budget_, nullptr);
  source_ = other.source_;
  amount_ = std::exchange(other.amount_, 0);
  return *this;
}

Budget::Share::~Share() {
  if (budget_ && amount_ > 0) budget_->give_back(source_, amount_);
}

bool Budget::Share::grow(std::size_t more) {
  if (budget_ == nullptr) return false;
  if (more == 0) return true;
  if (!budget_->take(source_, more)) return false;
  amount_ += more;
  return true;
}

bool Budget::take(const ConnectionGate::SourceKey& source, std::size_t amount) {
  std::lock_guard lock(mutex_);
  if (amount > capacity_ - in_use_) return false;
  auto& held = per_source_[source];
  if (amount > per_source_capacity_ - std::min(per_source_capacity_, held)) {
    if (held == 0) per_source_.erase(source);
    return false;
  }
  held += amount;
  in_use_ += amount;
  return true;
}

void Budget::give_back(const ConnectionGate::SourceKey& source, std::size_t amount) {
  std::lock_guard lock(mutex_);
  in_use_ -= amount;
  const auto found = per_source_.find(source);
  if ((found->second -= amount) == 0) per_source_.erase(found);
}

std::size_t Budget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t Budget::in_use_by(const boost::asio::ip::address& source) const {
  std::lock_guard lock(mutex_);
  const auto found = per_source_.find(ConnectionGate::key_of(source));
  return found == per_source_.end() ? 0 : found->second;
}

}  // namespace tessarix::server

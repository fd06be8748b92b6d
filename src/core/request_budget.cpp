// Taking and giving back shares of a budget without a lock.
#include "core/request_budget.h"

#include <utility>

namespace tessarix::server {

Budget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), amount_(std::exchange(other.amount_, 0)) {}

Budget::Share& Budget::Share::operator=(Share&& other) noexcept {
  if (this == &other) return *this;
  if (budget_) budget_->give_back(amount_);
  budget_ = std::exchange(other.budget_, nullptr);
  amount_ = std::exchange(other.amount_, 0);
  return *this;
}

Budget::Share::~Share() {
  if (budget_) budget_->give_back(amount_);
}

std::optional<Budget::Share> Budget::take(std::size_t amount) {
  std::size_t used = in_use_.load(std::memory_order_relaxed);
  do {
    if (amount > capacity_ || used > capacity_ - amount) return std::nullopt;
  } while (!in_use_.compare_exchange_weak(used, used + amount, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
  return Share(this, amount);
}

}  // namespace tessarix::server

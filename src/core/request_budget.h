// Budgets that all connections of the server draw from at once: the bytes of the request bodies
// being read. A share is taken before the work starts and goes back when its holder ends, so a
// flood can hold at most the budget, never more. (The TLS handshakes in progress, which must also
// give way to one another, are the connection gate's.)
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

namespace tessarix::server {

// Every request body being read at one moment, on both listeners together: 32 bodies at the 2 MiB
// default limit, thousands of ordinary ones. A request whose body does not fit is answered 503.
inline constexpr std::size_t kBufferedBodyBudget = 64 * 1024 * 1024;
class Budget {
 public:
  explicit Budget(std::size_t capacity) : capacity_(capacity) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // An amount taken from the budget, given back when the share ends. The budget outlives it.
  class Share {
   public:
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

   private:
    friend class Budget;
    Share(Budget* budget, std::size_t amount) : budget_(budget), amount_(amount) {}
    Budget* budget_ = nullptr;
    std::size_t amount_ = 0;
  };

  // None when `amount` does not fit beside what is taken already.
  std::optional<Share> take(std::size_t amount);
  std::size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }
  std::size_t capacity() const { return capacity_; }

 private:
  void give_back(std::size_t amount) { in_use_.fetch_sub(amount, std::memory_order_acq_rel); }

  const std::size_t capacity_;
  std::atomic<std::size_t> in_use_{0};
};

struct RequestBudgets {
  explicit RequestBudgets(std::size_t body_bytes_capacity = kBufferedBodyBudget)
      : body_bytes(body_bytes_capacity) {}

  Budget body_bytes;
};

}  // namespace tessarix::server

// Budgets that all connections of the server draw from at once: the bytes of the request bodies
// being read, and of the HTTP/2 header lists held by open streams. A share starts empty and grows
// as those bytes arrive, and goes back when its holder ends, so a flood can hold at most what it
// has really sent, and one address at most its share of that. (The TLS handshakes in progress,
// which must also give way to one another, are the connection gate's.)
#pragma once

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <mutex>

#include "core/connection_gate.h"

namespace tessarix::server {

// Every request body being read at one moment, on both listeners together: 32 bodies at the 2 MiB
// default limit, thousands of ordinary ones. A request whose body does not fit is answered 503.
inline constexpr std::size_t kBufferedBodyBudget = 64 * 1024 * 1024;
// One address holds at most this fraction of it (an eighth, 8 MiB: four bodies at the default
// limit), as it holds an eighth of a listener's places: one machine that sends slowly can never
// keep every other client's body out.
inline constexpr std::size_t kAddressesToFillTheBudget = kAddressesToFillAListener;

class Budget {
 public:
  // `per_source` bounds what the shares of one address (counted as the connection gate counts
  // them) hold together.
  Budget(std::size_t capacity, std::size_t per_source)
      : capacity_(capacity), per_source_capacity_(per_source) {}
  explicit Budget(std::size_t capacity)
      : Budget(capacity, std::max<std::size_t>(1, capacity / kAddressesToFillTheBudget)) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // What one holder (a request, a stream) has taken so far, given back when the share ends. The
  // budget outlives it.
  class Share {
   public:
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

    // Takes `more` besides what the share holds; false, and nothing taken, when it fits neither
    // the whole budget nor the address's share of it.
    bool grow(std::size_t more);
    std::size_t amount() const { return amount_; }

   private:
    friend class Budget;
    Share(Budget* budget, ConnectionGate::SourceKey source) : budget_(budget), source_(source) {}
    Budget* budget_ = nullptr;
    ConnectionGate::SourceKey source_{};
    std::size_t amount_ = 0;
  };

  // An empty share for a holder from `source`.
  Share open(const boost::asio::ip::address& source) {
    return Share(this, ConnectionGate::key_of(source));
  }
  std::size_t in_use() const;
  std::size_t in_use_by(const boost::asio::ip::address& source) const;
  std::size_t capacity() const { return capacity_; }
  std::size_t per_source_capacity() const { return per_source_capacity_; }

 private:
  bool take(const ConnectionGate::SourceKey& source, std::size_t amount);
  void give_back(const ConnectionGate::SourceKey& source, std::size_t amount);

  const std::size_t capacity_;
  const std::size_t per_source_capacity_;
  mutable std::mutex mutex_;
  std::size_t in_use_ = 0;
  std::map<ConnectionGate::SourceKey, std::size_t> per_source_;
};

struct RequestBudgets {
  explicit RequestBudgets(std::size_t body_bytes_capacity = kBufferedBodyBudget)
      : body_bytes(body_bytes_capacity) {}
  RequestBudgets(std::size_t body_bytes_capacity, std::size_t per_source)
      : body_bytes(body_bytes_capacity, per_source) {}

  Budget body_bytes;
};

}  // namespace tessarix::server

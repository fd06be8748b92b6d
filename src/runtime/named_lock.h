// NamedLock: a value behind a mutex with a name, poisoned like Rust's Mutex when a holder fails.
// Taking a poisoned lock stops the program with "<name> lock poisoned".
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "runtime/fatal.h"

namespace tessarix::runtime {

template <typename T>
class NamedLock {
 public:
  // Access to the value while the lock is held. A guard destroyed by stack unwinding (an exception
  // leaving the holder's scope) marks the lock poisoned: the value may be half changed.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_when_taken_) {
        owner_->poisoned_ = true;
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class NamedLock;
    Guard(std::unique_lock<std::mutex> lock, NamedLock& owner)
        : lock_(std::move(lock)),
          owner_(&owner),
          exceptions_when_taken_(std::uncaught_exceptions()) {}

    std::unique_lock<std::mutex> lock_;
    NamedLock* owner_;
    // Compared rather than std::uncaught_exceptions() > 0, so that a guard taken and released
    // inside a destructor that runs during unwinding does not poison.
    int exceptions_when_taken_;
  };

  template <typename... Args>
  explicit NamedLock(std::string name, Args&&... args)
      : name_(std::move(name)), value_(std::forward<Args>(args)...) {}

  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Waits for the lock; a poisoned lock stops the program with "<name> lock poisoned".
  Guard lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_) stop_program(name_ + " lock poisoned");
    return Guard(std::move(lock), *this);
  }

  // Waits for the lock like lock(), but answers none instead of stopping when it is poisoned, for
  // the few callers that carry on without the value.
  std::optional<Guard> try_lock_unpoisoned() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::nullopt;
    return Guard(std::move(lock), *this);
  }

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::mutex mutex_;
  bool poisoned_ = false;  // read and written only with mutex_ held
  T value_;
};

}  // namespace tessarix::runtime

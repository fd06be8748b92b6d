// Every heap allocation of a benchmark program counted through replaced global operators new and
// delete. Included by exactly one source file of a program (the replacements are its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tessarix::bench {

inline std::atomic<std::uint64_t> allocations{0};

}  // namespace tessarix::bench

// All kept out of line: once inlined, g++ 12 sees a pointer from malloc() reach operator delete
// (or one from operator new reach free()) and warns of a mismatch the replacements do not have.
[[gnu::noinline]] void* operator new(std::size_t size) {
  tessarix::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  return operator new(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

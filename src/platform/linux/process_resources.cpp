// glibc and the rlimits of Linux: the descriptor limit and the allocator's tuning and trimming.
#include "platform/process_resources.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

namespace tessarix::platform {
namespace {

// Buffers at least this large (request bodies, TLS record buffers of many connections) are
// mapped on their own and unmapped when freed. Left to itself glibc raises this threshold to the
// largest block freed so far, after which every later body of that size lands in an arena, where
// freed memory stays resident until something trims it.
constexpr int kOwnMappingFrom = 256 * 1024;

// glibc makes up to eight arenas per hardware thread; a server whose I/O threads and blocking
// pool all allocate ends up with one arena per thread, each keeping its own free memory. Two per
// hardware thread keep contention low while bounding what bursts leave behind.
int arena_limit() {
  return static_cast<int>(2 * std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

std::uint64_t prepare_process_resources() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // Refused only under a hard limit the process cannot reach; the old soft limit then stays.
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
  (void)::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  (void)::mallopt(M_ARENA_MAX, arena_limit());
  return open_descriptor_limit();
}

std::uint64_t open_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

void give_back_free_memory() {
  (void)::malloc_trim(0);
}

}  // namespace tessarix::platform

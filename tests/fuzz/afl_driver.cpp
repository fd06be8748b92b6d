// The driver of the fuzz targets under AFL++ (`make fuzz`): one process runs many inputs
// (persistent mode), each read from AFL++'s shared memory, and the fork server starts only at the
// loop, after the program's static set-up. A target makes what it needs once at its first input,
// in the process that runs the inputs (threads do not survive the fork server's fork). Also the
// hook that turns GCC's basic-block calls into AFL++'s edge map, which every library of this
// build calls. Given files, the program runs each once and ends: that is how a saved crash is
// replayed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" {
int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// AFL++'s runtime (afl-compiler-rt.o): the coverage map, the shared test case and the loop.
extern unsigned char* __afl_area_ptr;
extern unsigned char* __afl_fuzz_ptr;
extern unsigned int* __afl_fuzz_len;
int __afl_persistent_loop(unsigned int max_count);
void __afl_manual_init();
// Asks the runtime to take test cases from shared memory instead of a file.
int __afl_sharedmem_fuzzing = 1;

// The linker's mark of the program's first byte: block numbers are offsets from it, so that they
// do not move with the load address and one run's map reads like the next one's.
extern const char __executable_start[];
}

namespace {

// afl-fuzz reads the program file for these marks to choose persistent mode and the late fork
// server; without them it would start a process per input again.
[[gnu::used]] const char kPersistentMark[] = "##SIG_AFL_PERSISTENT##";
[[gnu::used]] const char kDeferredForkServerMark[] = "##SIG_AFL_DEFER_FORKSRV##";

// Inputs one process runs before AFL++ starts a fresh one: enough that the start is paid rarely,
// few enough that state a target leaks between inputs stays small.
constexpr unsigned kInputsPerProcess = 100'000;

// Per thread: a block on the blocking pool must not pair with the last block of the main thread.
thread_local std::uint32_t previous_block = 0;

// Each input runs from a copy of exactly its size, so that AddressSanitizer sees a read one byte
// past the end (the shared buffer is larger than any input).
void run(const unsigned char* data, std::size_t size) {
  const auto copy = std::make_unique<std::uint8_t[]>(size);
  std::copy(data, data + size, copy.get());
  previous_block = 0;
  LLVMFuzzerTestOneInput(copy.get(), size);
}

std::vector<unsigned char> read_all(std::FILE* file) {
  std::vector<unsigned char> bytes;
  unsigned char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

}  // namespace

// GCC's -fsanitize-coverage=trace-pc calls this on entering every basic block; the pair of the
// previous and this block is one edge of AFL++'s map, as AFL++'s own instrumentation counts it.
extern "C" [[gnu::no_sanitize_coverage, gnu::no_sanitize("address", "undefined")]] void
__sanitizer_cov_trace_pc() {
  const auto offset = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
                      reinterpret_cast<std::uintptr_t>(__executable_start);
  // A multiplicative hash spreads the blocks over the map's 65,536 cells.
  const auto block = static_cast<std::uint32_t>((offset * 0x9E3779B97F4A7C15ull) >> 48);
  unsigned char& cell = __afl_area_ptr[block ^ previous_block];
  // A counter that wraps to zero would hide an edge taken 256 times; it skips zero instead.
  cell = static_cast<unsigned char>(cell + 1 + (cell == 255));
  previous_block = block >> 1;
}

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream file(argv[i], std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
      run(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      std::printf("%s: no failure\n", argv[i]);
    }
    return 0;
  }
  __afl_manual_init();
  // Outside afl-fuzz there is no shared test case: one input from standard input.
  if (__afl_fuzz_ptr == nullptr) {
    const auto bytes = read_all(stdin);
    run(bytes.data(), bytes.size());
    return 0;
  }
  while (__afl_persistent_loop(kInputsPerProcess) != 0) run(__afl_fuzz_ptr, *__afl_fuzz_len);
  return 0;
}

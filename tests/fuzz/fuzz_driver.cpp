// A small stand-alone driver for the fuzz targets, used where no coverage-guided fuzzer is linked
// (the checked build that `make test` runs): every corpus file once, then a fixed number of
// mutated inputs from a fixed seed, so a run is repeatable and a failure can be replayed.
// Arguments: [-runs=N] [-seed=S] corpus files or folders...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;
constexpr std::size_t kLongestInput = 4096;

Input read_input(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void add_corpus(const std::filesystem::path& path, std::vector<Input>& corpus) {
  if (std::filesystem::is_directory(path)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // the same order on every machine
    for (const auto& file : files) corpus.push_back(read_input(file));
  } else if (std::filesystem::is_regular_file(path)) {
    corpus.push_back(read_input(path));
  }
}

void run(const Input& input) {
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

// Bytes that tend to sit on boundaries: lengths, signs, JSON structure, the lane tags.
constexpr std::uint8_t kInteresting[] = {0,   1,   2,   3,   4,   7,   8,   9,   10,  16,   30,
                                         32,  '"', ',', '-', '.', '0', '1', ':', '[', '\\', ']',
                                         'e', '{', '}', 127, 128, 191, 192, 224, 240, 255};

void mutate(Input& input, const std::vector<Input>& corpus, std::mt19937_64& random) {
  auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
  const int steps = 1 + static_cast<int>(below(4));
  for (int step = 0; step < steps; ++step) {
    switch (below(6)) {
      case 0:  // flip one bit
        if (!input.empty()) input[below(input.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // an interesting byte
        if (!input.empty())
          input[below(input.size())] = kInteresting[below(std::size(kInteresting))];
        break;
      case 2:  // insert a byte
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                     static_cast<std::uint8_t>(random()));
        break;
      case 3:  // delete a run
        if (!input.empty()) {
          const auto from = below(input.size());
          const auto count = 1 + below(std::min<std::size_t>(8, input.size() - from));
          input.erase(input.begin() + static_cast<std::ptrdiff_t>(from),
                      input.begin() + static_cast<std::ptrdiff_t>(from + count));
        }
        break;
      case 4:  // repeat a run
        if (!input.empty()) {
          const auto from = below(input.size());
          const auto count = 1 + below(std::min<std::size_t>(16, input.size() - from));
          const Input run(input.begin() + static_cast<std::ptrdiff_t>(from),
                          input.begin() + static_cast<std::ptrdiff_t>(from + count));
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(from), run.begin(), run.end());
        }
        break;
      default: {  // splice with another corpus entry
        const Input& other = corpus[below(corpus.size())];
        const auto cut = below(input.size() + 1);
        const auto other_cut = below(other.size() + 1);
        input.resize(cut);
        input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(other_cut),
                     other.end());
        break;
      }
    }
  }
  if (input.size() > kLongestInput) input.resize(kLongestInput);
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  unsigned long long seed = 1;
  std::vector<Input> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("-runs=")) {
      runs = std::strtol(argv[i] + 6, nullptr, 10);
    } else if (arg.starts_with("-seed=")) {
      seed = std::strtoull(argv[i] + 6, nullptr, 10);
    } else {
      add_corpus(argv[i], corpus);
    }
  }
  if (corpus.empty()) corpus.emplace_back();
  for (const auto& input : corpus) run(input);

  std::mt19937_64 random(seed);
  for (long i = 0; i < runs; ++i) {
    Input input = corpus[static_cast<std::size_t>(random() % corpus.size())];
    mutate(input, corpus, random);
    run(input);
  }
  std::printf("fuzz driver: %zu corpus inputs, %ld mutated runs, seed %llu: no failure\n",
              corpus.size(), runs, seed);
  return 0;
}

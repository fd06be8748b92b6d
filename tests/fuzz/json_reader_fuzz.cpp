// The JSON reader and writer: any text the reader accepts is written back as text that reads to
// the same value, and writing that value again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/json_reader.h"
#include "records/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarix::records;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json_value_bytes(text);
  if (!value) {
    // A refusal always says where.
    if (value.error().message.empty()) std::abort();
    return 0;
  }
  const std::string written = to_compact_text(*value);
  auto again = parse_json_value_bytes(written);
  if (!again || !(*again == *value)) std::abort();
  if (to_compact_text(*again) != written) std::abort();
  (void)to_indented_text(*value);
  return 0;
}

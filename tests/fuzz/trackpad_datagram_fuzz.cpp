// The plain trackpad lane's datagrams, both forms: whatever arrives is either refused or turned
// into a message that the websocket path would take as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "records/json_value.h"
#include "trackpad/trackpad_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarix;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto fixed = trackpad::decode_trackpad_datagram(bytes);
  const auto either = trackpad::handle_trackpad_datagram(bytes);
  // A fixed-layout datagram is decoded the same way by both entry points.
  if (fixed && (!either || either->token != fixed->token || either->message != fixed->message)) {
    std::abort();
  }
  if (either) {
    // What the lane hands on passes the lane's own gate, and the sender is named.
    if (either->token.empty()) std::abort();
    const auto* type = either->message.find("type");
    if (type == nullptr || !type->is_text()) std::abort();
  }
  return 0;
}

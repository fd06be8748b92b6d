// The plain trackpad lane's datagrams, both forms: whatever arrives is either refused or turned
// into the typed request the lane hands on, within the lane's admission.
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
  if (fixed && (!either || either->token != fixed->token || either->request != fixed->request)) {
    std::abort();
  }
  if (either) {
    // What the lane hands on passes the lane's own admission, and the sender is named.
    if (either->token.empty()) std::abort();
    const auto* event = std::get_if<trackpad::TrackpadEvent>(&either->request);
    if (event != nullptr &&
        !trackpad::is_admitted_trackpad_event(*event, trackpad::TrackpadRoad::lane)) {
      std::abort();
    }
  }
  return 0;
}

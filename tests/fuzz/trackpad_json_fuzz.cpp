// The trackpad JSON readers: the event record in its object and array forms, the roads' admission
// and the touch batch reader, on any JSON a device could send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/json_reader.h"
#include "trackpad/touch_batch.h"
#include "trackpad/trackpad_datagram.h"
#include "trackpad/trackpad_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarix;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = records::parse_json_value_bytes(text);
  if (!value) return 0;
  if (const auto* object = value->as_object()) {
    trackpad::read_touch_input_batch(*object);
    if (const auto* event = object->find("event")) (void)trackpad::read_trackpad_event(*event);
  }
  // Whatever a road admits as an event passes that road's rule.
  for (auto road : {trackpad::TrackpadRoad::message, trackpad::TrackpadRoad::batch,
                    trackpad::TrackpadRoad::lane}) {
    const auto admitted = trackpad::admit_trackpad_json_event(*value, road);
    if (admitted && *admitted && !trackpad::is_admitted_trackpad_event(**admitted, road)) {
      std::abort();
    }
  }
  (void)trackpad::read_trackpad_event(std::move(*value));
  return 0;
}

// The slots are allocated once and never destroyed, so worker threads that outlive main never
// meet a destroyed slot while the process exits.
#include "state/process_slots.h"

#include "runtime/named_lock.h"

namespace tessarix::state {
namespace {

runtime::NamedLock<FrameSink>& frame_sink_slot() {
  static auto* slot = new runtime::NamedLock<FrameSink>("Display broadcaster");
  return *slot;
}

runtime::NamedLock<std::optional<std::string>>& camera_source_slot() {
  static auto* slot = new runtime::NamedLock<std::optional<std::string>>("camera source");
  return *slot;
}

}  // namespace

void install_display_frame_sink(FrameSink sink) {
  FrameSink previous;
  {
    auto slot = frame_sink_slot().lock();
    previous = std::exchange(*slot, std::move(sink));
  }
  // `previous` (and the state clone it may hold) goes here, outside the lock.
}

void deliver_display_frame(std::string token,
                           std::shared_ptr<const std::vector<std::uint8_t>> frame) {
  FrameSink sink = *frame_sink_slot().lock();
  if (sink) sink(std::move(token), std::move(frame));
}

void set_current_camera_source(std::optional<std::string> token) {
  *camera_source_slot().lock() = std::move(token);
}

std::optional<std::string> current_camera_source() {
  return *camera_source_slot().lock();
}

}  // namespace tessarix::state

// Starting the worker threads of the companion state and the small operations on their shared
// records. The threads are detached: each ends once every sender of its channel is gone.
#include "state/workers.h"

#include <string_view>
#include <utility>

#include "runtime/named_thread.h"
#include "trackpad/trackpad_worker.h"

namespace tessarix::state {
namespace {

template <class Command, class Run>
std::expected<runtime::ChannelSender<Command>, std::string> start_worker(std::string name,
                                                                         std::string_view failure,
                                                                         Run run) {
  auto [sender, receiver] = runtime::make_channel<Command>();
  auto thread = runtime::spawn_named_thread(
      std::move(name), [receiver = std::move(receiver), run = std::move(run)]() mutable {
        while (auto command = receiver.receive()) run(std::move(*command));
      });
  if (!thread) return std::unexpected(std::string(failure) + ": " + thread.error());
  thread->detach();
  return std::move(sender);
}

}  // namespace

std::expected<runtime::ChannelSender<TrackpadCommand>, std::string> start_trackpad_worker(
    TrackpadHandler handler, const Wiring& wiring) {
  if (!handler) {
    return trackpad::start_trackpad_thread(trackpad::production_trackpad_environment(
        wiring.platform.input_injector, wiring.system_key_forwarder, wiring.stream_display));
  }
  return start_worker<TrackpadCommand>(
      "tessarix-trackpad", "could not start trackpad worker",
      [handler = std::move(handler)](TrackpadCommand&& command) { handler(std::move(command)); });
}

}  // namespace tessarix::state

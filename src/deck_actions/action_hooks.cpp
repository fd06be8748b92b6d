// The installed media and OBS functions, set at start and read by every press.
#include "deck_actions/action_hooks.h"

#include <mutex>
#include <utility>

namespace tessarix::deck_actions {
namespace {

struct Hooks {
  std::mutex mutex;
  MediaCommandSender media;
  ObsActionRunner obs;
};

Hooks& hooks() {
  static Hooks instance;
  return instance;
}

}  // namespace

void install_media_command_sender(MediaCommandSender sender) {
  std::lock_guard lock(hooks().mutex);
  hooks().media = std::move(sender);
}

void install_obs_action_runner(ObsActionRunner runner) {
  std::lock_guard lock(hooks().mutex);
  hooks().obs = std::move(runner);
}

bool send_media_command(std::string_view command) {
  MediaCommandSender sender;
  {
    std::lock_guard lock(hooks().mutex);
    sender = hooks().media;
  }
  return sender && sender(command);
}

std::expected<void, std::string> run_obs_action(const records::JsonValue& action) {
  ObsActionRunner runner;
  {
    std::lock_guard lock(hooks().mutex);
    runner = hooks().obs;
  }
  if (!runner) return std::unexpected(std::string(kObsClientUnavailable));
  return runner(action);
}

}  // namespace tessarix::deck_actions

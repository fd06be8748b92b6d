// The start state of the companion services in the desktop program: the two flags and the
// start-up error slot that the desktop start-up and the server task share. Every copy shares the
// same three cells; which task sets or clears what is the server start's and the desktop
// commands' business.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "runtime/named_lock.h"

namespace tessarix::server {

using StartupErrorSlot = runtime::NamedLock<std::optional<std::string>>;

struct CompanionRuntime {
  // Set by the server task once its listeners and tasks are up; cleared when it ends.
  std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
  // Set by the one start that wins the launch; cleared by the server task when it ends, so that
  // a task that failed can be launched again.
  std::shared_ptr<std::atomic<bool>> starting = std::make_shared<std::atomic<bool>>(false);
  // The text of the failure that ended the last server task; emptied before each launch.
  std::shared_ptr<StartupErrorSlot> startup_error =
      std::make_shared<StartupErrorSlot>("startup error");
};

}  // namespace tessarix::server

// The scripted model behind ScriptedProcessRunner.
#include "platform/standin/scripted_process_runner.h"

#include <utility>

namespace tessarix::platform {

ProcessRunResult ScriptedProcessRunner::run(const ProcessDescription& process,
                                            std::chrono::seconds time_limit) {
  const std::lock_guard lock(mutex_);
  runs_.push_back(RecordedProcessRun{process, time_limit});
  const auto found = answers_.find(process.program);
  if (found == answers_.end()) {
    return std::unexpected(
        ProcessRunError{ProcessRunFailure::start_failed, std::string(kProgramAbsent)});
  }
  return found->second;
}

void ScriptedProcessRunner::answer(std::string program, ProcessRunResult result) {
  const std::lock_guard lock(mutex_);
  answers_.insert_or_assign(std::move(program), std::move(result));
}

std::vector<RecordedProcessRun> ScriptedProcessRunner::take() {
  const std::lock_guard lock(mutex_);
  return runs_.take();
}

}  // namespace tessarix::platform

// The probe-runner stand-in: records every process it was asked to run (the description and the
// time limit, runtime::kRecentRecordsKept at most) and answers from a model a test scripts, per
// program name. The program itself runs its Windows probes on it where Windows is absent: a
// program nobody scripted does not exist, the answer of a computer without it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

inline constexpr std::string_view kProgramAbsent = "No such file or directory";

struct RecordedProcessRun {
  ProcessDescription process;
  std::chrono::seconds time_limit{0};
  friend bool operator==(const RecordedProcessRun&, const RecordedProcessRun&) = default;
};

class ScriptedProcessRunner final : public ProcessRunner {
 public:
  ProcessRunResult run(const ProcessDescription& process, std::chrono::seconds time_limit) override;

  // The answer for every later run of this program (matched by the description's program text).
  void answer(std::string program, ProcessRunResult result);

  // The runs asked for, oldest first; taking clears the record.
  std::vector<RecordedProcessRun> take();

 private:
  std::mutex mutex_;
  std::map<std::string, ProcessRunResult, std::less<>> answers_;
  runtime::RecentRecords<RecordedProcessRun> runs_;
};

}  // namespace tessarix::platform

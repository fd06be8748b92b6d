// The recording opener: keeps the recent opens and program starts in order
// (runtime::kRecentRecordsKept at most) and answers from a model a
// test scripts (the next failure, the programs on the search path), so the deck's launches can be
// checked without starting anything.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell_open.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

struct RecordedLaunch {
  enum class Kind { open, start_program };
  Kind kind = Kind::open;
  std::string target;
  std::vector<std::string> arguments;
  friend bool operator==(const RecordedLaunch&, const RecordedLaunch&) = default;
};

class RecordingShellOpener final : public ShellOpener {
 public:
  std::expected<void, std::string> open(std::string_view target,
                                        std::span<const std::string> arguments) override;
  std::expected<void, std::string> start_program(std::string_view program,
                                                 std::span<const std::string> arguments) override;
  std::optional<std::string> find_program(std::string_view name) override;
  std::string_view backend_name() const override { return "recording"; }

  // The recent launches, oldest first; taking clears the record.
  std::vector<RecordedLaunch> take();

  // The model: the next launch fails with this reason (and is not recorded); a program name and
  // the path the search answers for it.
  void fail_next(std::string reason);
  void add_program(std::string name, std::string path);

 private:
  std::expected<void, std::string> record(RecordedLaunch launch);

  std::mutex mutex_;
  runtime::RecentRecords<RecordedLaunch> launches_;
  std::optional<std::string> next_failure_;
  std::map<std::string, std::string, std::less<>> programs_;
};

}  // namespace tessarix::platform

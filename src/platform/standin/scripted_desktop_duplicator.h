// The desktop duplication stand-in: adapters and outputs a test lays out, each step of the open
// refused where the script says so, and acquisitions answered from a script (time-outs once it
// runs out). It records each request (runtime::kRecentRecordsKept at most) and counts the
// enumerations, devices and duplications still held, so that a test sees that a failed open let
// go of everything.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_duplication.h"
#include "platform/standin/held_count.h"

namespace tessarix::platform {

struct ScriptedDuplicationOutput {
  std::string name;
  std::optional<std::string> description_error;
  std::optional<DuplicationFailure> duplicate_failure;
  DuplicationMode mode{1920, 1080, 60, 1};
  std::optional<DuplicationFailure> staging_failure;
};

struct ScriptedGraphicsAdapter {
  std::vector<ScriptedDuplicationOutput> outputs;
  std::optional<DuplicationFailure> device_failure;
};

struct ScriptedDuplicationModel {
  std::optional<std::string> enumeration_error;
  std::vector<ScriptedGraphicsAdapter> adapters;
  // What the duplications' acquisitions give, in turn; a frame fills its bytes with 0x42.
  std::deque<Acquisition> acquisitions;
};

class ScriptedDesktopDuplicator final : public DesktopDuplicator {
 public:
  ScriptedDesktopDuplicator() = default;
  explicit ScriptedDesktopDuplicator(ScriptedDuplicationModel model);

  std::expected<std::unique_ptr<GraphicsOutputs>, std::string> enumerate() override;
  std::string_view backend_name() const override { return "scripted"; }

  // "enumerate", "output 1.2", "device 1", "duplicate 1.2", "staging 1920x1080", "acquire",
  // oldest first.
  std::vector<std::string> requests() const;
  // Enumerations, devices and duplications not yet let go.
  int held_objects() const;

  struct Shared : HeldObjectsRecord {
    ScriptedDuplicationModel model;
  };

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tessarix::platform

// This computer's arrangement of the linked computers as kept in computer-layout.json: the load at
// start, with the failure it remembers, and the whole-file writes that change it. The checks an
// arrangement must pass are the geometry's; sharing it with linked computers is the mesh's.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/computer_link_records.h"
#include "runtime/named_lock.h"

namespace tessarix::computer_link {

// The load's remembered text; a save or reset without a folder answers the runtime's lower-case
// one ("configuration directory unavailable").
inline constexpr std::string_view kLayoutConfigDirUnavailable =
    "Configuration directory unavailable";
inline constexpr std::string_view kSavedLayoutUnreadable = "Saved computer layout cannot be read: ";
inline constexpr std::string_view kInvalidLayoutPath = "invalid layout path";

// Built once at start and shared for the life of the process. While the store error holds a text
// the arrangement is empty and no change reaches the file; only a reset clears it.
// Lock order: "computer store error" before "computer layout", never the other way round; callers
// must not hold "computer layout" while they call the store.
class ComputerLayoutStore {
 public:
  ComputerLayoutStore(std::optional<std::filesystem::path> path, records::ComputerLayout layout,
                      std::optional<std::string> store_error);
  ComputerLayoutStore(const ComputerLayoutStore&) = delete;
  ComputerLayoutStore& operator=(const ComputerLayoutStore&) = delete;

  // computer-layout.json in the configuration folder; none without a folder.
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  friend std::expected<records::ComputerLayout, std::string> computer_layout_snapshot(
      const ComputerLayoutStore& store);
  friend std::expected<records::ComputerLayout, std::string> store_computer_layout(
      ComputerLayoutStore& store, records::ComputerLayout next);
  friend std::expected<void, std::string> reset_computer_layout(ComputerLayoutStore& store);
  friend records::ComputerLayout arrangement_in_memory(const ComputerLayoutStore& store);
  friend bool has_enabled_placement(const ComputerLayoutStore& store, std::string_view id);

  const std::optional<std::filesystem::path> path_;
  mutable runtime::NamedLock<std::optional<std::string>> store_error_;  // "computer store error"
  mutable runtime::NamedLock<records::ComputerLayout> layout_;          // "computer layout"
};

// Reads computer-layout.json from the configuration folder. Never fails and never writes: a
// missing file is an empty arrangement; a file that cannot be read, parsed or validated leaves an
// empty arrangement with the reason as the store error.
std::shared_ptr<ComputerLayoutStore> load_computer_layout();

// A copy of the arrangement, or the remembered error's text in its place.
std::expected<records::ComputerLayout, std::string> computer_layout_snapshot(
    const ComputerLayoutStore& store);

// Validates `next`, writes it whole in place of the file (making the folder first when it is
// missing) and only then keeps it in memory; answers `next` as saved. The remembered error wins
// over everything; a failure changes neither file nor memory.
std::expected<records::ComputerLayout, std::string> store_computer_layout(
    ComputerLayoutStore& store, records::ComputerLayout next);

// Writes the empty arrangement and forgets the remembered error: the only way out of a broken
// file. A failure leaves file, arrangement and error as they were.
std::expected<void, std::string> reset_computer_layout(ComputerLayoutStore& store);

// The arrangement as held, without looking at the store error (empty while one is set): what the
// link shares with linked computers.
records::ComputerLayout arrangement_in_memory(const ComputerLayoutStore& store);
// True when the arrangement held places `id` and has it enabled. Copies nothing.
bool has_enabled_placement(const ComputerLayoutStore& store, std::string_view id);

}  // namespace tessarix::computer_link

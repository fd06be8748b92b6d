// Loading, checking and rewriting computer-layout.json, and the arrangement behind its two locks.
#include "computer_link/arrangement_store.h"

#include <algorithm>
#include <utility>

#include "computer_link/arrangement_geometry.h"
#include "runtime/files.h"
#include "state/config_folder.h"

namespace tessarix::computer_link {
namespace {

// Both the save and the reset: make the folder, write the whole file in place of the old one.
std::expected<void, std::string> write_layout_file(const std::optional<std::filesystem::path>& path,
                                                   const records::ComputerLayout& layout) {
  if (!path) return std::unexpected(std::string(runtime::kConfigDirUnavailable));
  if (!path->has_parent_path()) return std::unexpected(std::string(kInvalidLayoutPath));
  // The folder is the configuration folder, which also holds the links' credentials.
  if (auto made = runtime::make_private_folder(path->parent_path()); !made) {
    return std::unexpected(runtime::io_error_text(made.error()));
  }
  const std::string bytes = records::write_computer_layout_pretty(layout);
  if (auto written = runtime::write_file_atomically(*path, bytes); !written) {
    return std::unexpected(runtime::io_error_text(written.error()));
  }
  return {};
}

std::shared_ptr<ComputerLayoutStore> refused_store(std::optional<std::filesystem::path> path,
                                                   std::string error) {
  return std::make_shared<ComputerLayoutStore>(std::move(path), records::ComputerLayout{},
                                               std::move(error));
}

}  // namespace

ComputerLayoutStore::ComputerLayoutStore(std::optional<std::filesystem::path> path,
                                         records::ComputerLayout layout,
                                         std::optional<std::string> store_error)
    : path_(std::move(path)),
      store_error_("computer store error", std::move(store_error)),
      layout_("computer layout", std::move(layout)) {}

std::shared_ptr<ComputerLayoutStore> load_computer_layout() {
  const auto folder = state::config_dir();
  if (!folder) return refused_store(std::nullopt, std::string(kLayoutConfigDirUnavailable));
  auto path = *folder / records::kComputerLayoutFileName;
  const auto bytes = runtime::read_whole_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      return std::make_shared<ComputerLayoutStore>(std::move(path), records::ComputerLayout{},
                                                   std::nullopt);
    }
    return refused_store(std::move(path), std::string(kSavedLayoutUnreadable) +
                                              runtime::io_error_text(bytes.error()));
  }
  auto layout = records::parse_computer_layout_file(*bytes);
  if (!layout) {
    return refused_store(std::move(path),
                         std::string(kSavedLayoutUnreadable) + layout.error().to_string());
  }
  // A file that reads but breaks the arrangement's rules is refused with the rule's own words.
  if (auto valid = validate_computer_layout(*layout); !valid) {
    return refused_store(std::move(path), std::move(valid.error()));
  }
  return std::make_shared<ComputerLayoutStore>(std::move(path), *std::move(layout), std::nullopt);
}

std::expected<records::ComputerLayout, std::string> computer_layout_snapshot(
    const ComputerLayoutStore& store) {
  {
    auto error = store.store_error_.lock();
    if (*error) return std::unexpected(**error);
  }
  return *store.layout_.lock();
}

std::expected<records::ComputerLayout, std::string> store_computer_layout(
    ComputerLayoutStore& store, records::ComputerLayout next) {
  {
    auto error = store.store_error_.lock();
    if (*error) return std::unexpected(**error);
  }
  if (auto valid = validate_computer_layout(next); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (auto written = write_layout_file(store.path_, next); !written) {
    return std::unexpected(std::move(written.error()));
  }
  *store.layout_.lock() = next;
  return next;
}

std::expected<void, std::string> reset_computer_layout(ComputerLayoutStore& store) {
  // Both held across the write, so that no snapshot or save sees the error gone before the file.
  auto error = store.store_error_.lock();
  auto layout = store.layout_.lock();
  if (auto written = write_layout_file(store.path_, records::ComputerLayout{}); !written) {
    return written;
  }
  layout->computers.clear();
  error->reset();
  return {};
}

records::ComputerLayout arrangement_in_memory(const ComputerLayoutStore& store) {
  return *store.layout_.lock();
}

bool has_enabled_placement(const ComputerLayoutStore& store, std::string_view id) {
  auto layout = store.layout_.lock();
  return std::ranges::any_of(layout->computers, [&](const records::ComputerPlacement& placement) {
    return placement.id == id && placement.enabled;
  });
}

}  // namespace tessarix::computer_link

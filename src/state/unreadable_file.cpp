// keep_unreadable_file: a stored file that could not be loaded at start is renamed out of the way
// before the first save replaces it, so that what the user had is never lost silently.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "runtime/files.h"
#include "runtime/log.h"
#include "state/stored_state.h"

namespace tessarix::state {
namespace {

// Names of kept copies tried before giving up: a second start within one second that meets the
// same unreadable file again is the realistic worst case.
constexpr int kMaxKeptNameAttempts = 100;

// The compact UTC form "20261215T101500Z": sortable, and free of ":" so that it is a valid file
// name on every system.
std::string compact_utc_text(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  const auto seconds_now = floor<seconds>(instant);
  const auto day = floor<days>(seconds_now);
  const year_month_day date{day};
  const hh_mm_ss time{seconds_now - day};
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

bool is_taken(const std::filesystem::path& name) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(name, ec);
  return std::filesystem::exists(status);
}

}  // namespace

std::expected<void, std::string> keep_unreadable_file(const std::filesystem::path& file,
                                                      const runtime::Clock& clock) {
  if (!is_taken(file)) return {};
  const std::string base =
      file.filename().string() + ".corrupt-" + compact_utc_text(clock.system_now());
  std::filesystem::path kept = file;
  kept.replace_filename(base);
  for (int attempt = 2; is_taken(kept); ++attempt) {
    if (attempt > kMaxKeptNameAttempts) {
      return std::unexpected(
          fmt::format("could not keep unreadable {}: too many kept copies named {}",
                      file.filename().string(), base));
    }
    kept.replace_filename(fmt::format("{}-{}", base, attempt));
  }
  std::error_code ec;
  std::filesystem::rename(file, kept, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) {
    return std::unexpected(fmt::format("could not keep unreadable {}: {}", file.filename().string(),
                                       runtime::io_error_text(ec)));
  }
  runtime::logf("kept unreadable {} as {}", runtime::log_escaped(file.filename().string()),
                runtime::log_escaped(kept.filename().string()));
  return {};
}

}  // namespace tessarix::state

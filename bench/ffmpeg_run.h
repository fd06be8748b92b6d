// ffmpeg run to its end by the benchmarks that make their input streams with it.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_runner.h"

namespace tessarix::bench {

inline constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// Quiet, without standard input, overwriting its outputs; an error when it cannot start, runs
// past four minutes or exits with anything but 0.
inline std::expected<void, std::string> run_ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  const auto run = platform::run_process_with_timeout({kFfmpeg, std::move(arguments), {}},
                                                      std::chrono::seconds(240));
  if (!run) return std::unexpected(run.error().message);
  if (run->exit_code != 0) {
    return std::unexpected(fmt::format("ffmpeg exited with {}", run->exit_code.value_or(-1)));
  }
  return {};
}

}  // namespace tessarix::bench

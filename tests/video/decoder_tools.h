// ffmpeg and ffprobe as a test reads a stream back: running them with an argument vector,
// writing the stream and reading what they wrote, and ffprobe's key=value lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "test_files.h"

namespace tessarix::video::decoder_tools {

inline constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
inline constexpr const char* kFfprobe = "/usr/bin/ffprobe";

inline bool decoders_missing() {
  return !std::filesystem::exists(kFfmpeg) || !std::filesystem::exists(kFfprobe);
}

// What the tool printed; none (and a test failure) when it could not run or failed.
inline std::optional<std::string> run_tool(const char* program,
                                           std::vector<std::string> arguments) {
  const auto run = platform::run_process_with_timeout({program, std::move(arguments), {}},
                                                      std::chrono::seconds(60));
  if (!run) {
    ADD_FAILURE() << program << ": " << run.error().message;
    return std::nullopt;
  }
  if (run->exit_code != 0) {
    ADD_FAILURE() << program << " exited with " << run->exit_code.value_or(-1);
    return std::nullopt;
  }
  return run->standard_output;
}

inline void write_stream(const std::filesystem::path& file,
                         const std::vector<std::uint8_t>& stream) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(stream.data()),
            static_cast<std::streamsize>(stream.size()));
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  const std::string text = testing_support::contents_of(file);
  return {text.begin(), text.end()};
}

// key=value lines of ffprobe's default output.
inline std::map<std::string, std::string> probe_fields(const std::string& output) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

}  // namespace tessarix::video::decoder_tools

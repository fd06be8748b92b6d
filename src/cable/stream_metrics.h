// The stream metrics log: the second-screen video path's history of what it chose and how it
// performed, one line per call, in "Tessarix-stream-metrics.log" in the temporary folder. Never
// read by the program; the writers decide what their lines say.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tessarix::cable {

inline constexpr std::string_view kStreamMetricsFileName = "Tessarix-stream-metrics.log";
// A file larger than this is deleted before the next line, so that the log never grows far.
inline constexpr std::uintmax_t kStreamMetricsRotateSize = 1'000'000;

// Appends the line and a line feed to the log in the system's temporary folder. Never fails
// towards the caller: any error loses the line.
void append_stream_metrics(std::string_view line);

// The same, in `folder` instead of the temporary folder.
void append_stream_metrics_in(const std::filesystem::path& folder, std::string_view line);

}  // namespace tessarix::cable

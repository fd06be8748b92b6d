// A stand-in for pkexec, written into a test's folder: it notes each call's arguments (one line,
// separated by spaces) in "<script>.calls", optionally creates a file (what a set-up run would
// have made usable), and exits with the code it was written with.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tessarix::testing_support {

class PolkitStandin {
 public:
  PolkitStandin(const std::filesystem::path& folder, int exit_code,
                std::optional<std::filesystem::path> creates = std::nullopt)
      : path_(folder / "pkexec") {
    std::string script = "#!/bin/sh\necho \"$*\" >> \"$0.calls\"\n";
    if (creates) script += ": > '" + creates->string() + "'\n";
    script += "exit " + std::to_string(exit_code) + "\n";
    std::ofstream(path_) << script;
    ::chmod(path_.c_str(), 0755);
  }

  const std::filesystem::path& path() const { return path_; }

  // The calls so far, oldest first.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream file(path_.string() + ".calls");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tessarix::testing_support

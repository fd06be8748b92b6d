// Starts fake_media_service.py on 127.0.0.1 for one test and stops it at the end: its root
// folder (files it serves, the request log), its base address and the requests it saw.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_files.h"

namespace tessarix::testing_support {

class LocalHttpService {
 public:
  LocalHttpService() {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    const std::string script = TESSARIX_FAKE_MEDIA_SERVICE;
    const std::string root = root_.path().string();
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"),
                            const_cast<char*>(script.c_str()), const_cast<char*>(root.c_str()),
                            nullptr};
    const int spawned =
        posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) {
      ::close(pipe_ends[0]);
      throw std::runtime_error("could not start python3");
    }
    // The first line is the port; reading it waits until the server listens.
    std::string line;
    char c = 0;
    while (::read(pipe_ends[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipe_ends[0]);
    if (line.empty()) throw std::runtime_error("the fake service did not start");
    base_ = "http://127.0.0.1:" + line;
  }
  ~LocalHttpService() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  LocalHttpService(const LocalHttpService&) = delete;
  LocalHttpService& operator=(const LocalHttpService&) = delete;

  const std::string& base() const { return base_; }
  const std::filesystem::path& root() const { return root_.path(); }

  // Puts a file the service answers with (relative to the root: "lyrics/Song.json").
  void serve(const std::filesystem::path& relative, std::string_view contents) const {
    std::filesystem::create_directories((root() / relative).parent_path());
    put_file(root() / relative, contents);
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream log(root() / "requests.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempFolder root_{"tessarix-media-service"};
  pid_t pid_ = -1;
  std::string base_;
};

}  // namespace tessarix::testing_support

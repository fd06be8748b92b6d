// The desktop set-up and the second start over a recording window control: which window is asked
// to come forward, whether it is centred, and that the page's program commands reach the command
// table while other names stay unknown.
#include "main/desktop_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"

namespace tessarix::main {
namespace {

struct ForwardRequest {
  std::string label;
  bool centre = false;
  friend bool operator==(const ForwardRequest&, const ForwardRequest&) = default;
};

class RecordingWindows final : public shell::WindowControl {
 public:
  bool bring_forward(std::string_view label, bool centre) override {
    requests.push_back({std::string(label), centre});
    return label == "main";
  }
  std::vector<ForwardRequest> requests;
};

class DesktopShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_.path() / "xdg-config").c_str(), 1);
    auto started = server::ServerRuntime::start(2);
    ASSERT_TRUE(started.has_value()) << started.error();
    runtime_ = std::move(*started);
  }
  void TearDown() override {
    if (runtime_) runtime_->shutdown();
  }

  testing_support::TempFolder folder_{"desktop-shell"};
  std::unique_ptr<server::ServerRuntime> runtime_;
};

TEST_F(DesktopShell, SetUpCentresMainAndHandsProgramCommandsToTheTable) {
  RecordingWindows windows;
  DesktopSetupOptions options;
  options.start_services = false;
  DesktopShellSetup setup = setup_desktop_shell(*runtime_, {"tessarix"}, windows, options);
  EXPECT_EQ(windows.requests, (std::vector<ForwardRequest>{{"main", true}}));
  ASSERT_NE(setup.commands, nullptr);

  auto answered = std::make_shared<std::promise<commands::CommandAnswer>>();
  auto answer = answered->get_future();
  EXPECT_TRUE(setup.dispatcher(commands::ShellCall{
      "server_endpoint", "{}", commands::CommandReply([answered](commands::CommandAnswer a) {
        answered->set_value(std::move(a));
      })}));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const commands::CommandAnswer endpoint = answer.get();
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  EXPECT_NE(endpoint->find("\"baseUrl\":\"http://127.0.0.1:4177\""), std::string::npos)
      << *endpoint;

  EXPECT_FALSE(setup.dispatcher(commands::ShellCall{
      "no_such_command", "{}", commands::CommandReply([](commands::CommandAnswer) {})}));
}

TEST_F(DesktopShell, SecondStartBringsMainForwardWhereItIs) {
  RecordingWindows windows;
  on_second_instance(windows);
  EXPECT_EQ(windows.requests, (std::vector<ForwardRequest>{{"main", false}}));
}

}  // namespace
}  // namespace tessarix::main

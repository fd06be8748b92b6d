// The PulseAudio mixer: the percent arithmetic, a real server (a null sink in a private
// pulseaudio, skipped when pulseaudio is not installed) cross-checked with pactl, and a server
// that accepts the connection and never answers.
#include "platform/linux/pulse_system_volume.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/unique_fd.h"
#include "spawned_process.h"
#include "test_files.h"

namespace tessarix::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::SpawnedProcess;

TEST(PulsePercent, RoundsAsPactlPrintsAndClampsAtOneHundred) {
  struct Case {
    std::uint32_t raw;
    std::uint8_t percent;
  };
  for (const Case& c : {Case{0, 0}, Case{327, 0}, Case{328, 1}, Case{27525, 42}, Case{32768, 50},
                        Case{65536, 100}, Case{98304, 100}}) {
    EXPECT_EQ(pulse_percent_of(c.raw), c.percent) << c.raw;
  }
  for (const std::uint8_t percent : {0, 1, 42, 50, 99, 100}) {
    EXPECT_EQ(pulse_percent_of(pulse_volume_of(percent)), percent) << int(percent);
  }
  EXPECT_EQ(pulse_volume_of(100), 65536U);
  EXPECT_EQ(pulse_volume_of(200), 65536U);  // beyond 100 % is never asked for
}

// Points libpulse at one server for the length of a test, with a cookie file of the test's own
// so that the user's folders are never read or written.
class ServerAddress {
 public:
  explicit ServerAddress(const std::string& address) {
    ::setenv("PULSE_SERVER", address.c_str(), 1);
    ::setenv("PULSE_COOKIE", (cookie_folder_.path() / "cookie").c_str(), 1);
  }
  ServerAddress(const ServerAddress&) = delete;
  ServerAddress& operator=(const ServerAddress&) = delete;
  ~ServerAddress() {
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_COOKIE");
  }

 private:
  testing_support::TempFolder cookie_folder_{"pulse-cookie"};
};

// pactl reads no cookie of the user's: the test server lets anyone in.
std::string run_pactl(const std::string& server, const std::string& arguments) {
  const std::string command =
      "PULSE_COOKIE=/dev/null pactl --server=" + server + " " + arguments + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  ::pclose(pipe);
  return output;
}

class PulseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/pulseaudio") ||
        !std::filesystem::exists("/usr/bin/pactl")) {
      GTEST_SKIP() << "pulseaudio or pactl is not installed";
    }
    server = "unix:" + (folder.path() / "native").string();
    start_daemon();
    address.emplace(server);
  }

  void start_daemon() {
    const auto home = folder.path() / "home";
    const auto runtime = folder.path() / "runtime";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    // exec keeps the pid, so that the test's end stops the server itself.
    daemon = SpawnedProcess::start(
        {"/bin/sh", "-c",
         "echo started; exec pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n "
         "--disallow-exit --log-target=stderr --log-level=error "
         "--load='module-native-protocol-unix auth-anonymous=1 socket=" +
             (folder.path() / "native").string() +
             "' --load='module-null-sink sink_name=test_null' 2>/dev/null"},
        {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string()});
    ASSERT_TRUE(daemon) << "pulseaudio did not start";
    for (int i = 0; i < 200 && run_pactl(server, "info").find("Default Sink") == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(25ms);  // the server binds its socket a moment after start
    }
  }

  testing_support::TempFolder folder{"pulse"};
  std::optional<SpawnedProcess> daemon;
  std::string server;
  std::optional<ServerAddress> address;
};

TEST_F(PulseServer, ReadsAndSetsTheDefaultSinkAsPactlSeesIt) {
  auto mixer = PulseSystemVolume::connect();
  ASSERT_TRUE(mixer);
  ASSERT_EQ(mixer->volume(), (VolumeLevel{.percent = 100, .muted = false}));

  run_pactl(server, "set-sink-volume @DEFAULT_SINK@ 40%");
  EXPECT_EQ(mixer->volume(), (VolumeLevel{.percent = 40, .muted = false}));

  ASSERT_TRUE(mixer->set_volume({.percent = 42, .muted = true}));
  EXPECT_NE(run_pactl(server, "get-sink-volume @DEFAULT_SINK@").find("/  42% /"),
            std::string::npos);
  EXPECT_NE(run_pactl(server, "get-sink-mute @DEFAULT_SINK@").find("yes"), std::string::npos);
  EXPECT_EQ(mixer->volume(), (VolumeLevel{.percent = 42, .muted = true}));
}

TEST_F(PulseServer, AServerThatGoesAwayAnswersNothingAndIsFoundAgain) {
  auto mixer = PulseSystemVolume::connect();
  ASSERT_TRUE(mixer);
  daemon.reset();  // SIGTERM, reaped
  EXPECT_EQ(mixer->volume(), std::nullopt);
  EXPECT_FALSE(mixer->set_volume({.percent = 10, .muted = false}));
  start_daemon();
  EXPECT_EQ(mixer->volume(), (VolumeLevel{.percent = 100, .muted = false}));
}

TEST_F(PulseServer, AServerThatStopsAnsweringCostsTheCallerTheTimeLimitOnly) {
  auto mixer = PulseSystemVolume::connect(300ms);
  ASSERT_TRUE(mixer);
  // The server writes its pid beside its runtime files; stopped, it keeps the socket open.
  std::ifstream pid_file(folder.path() / "runtime" / "pulse" / "pid");
  pid_t pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(mixer->volume(), std::nullopt);
  EXPECT_FALSE(mixer->set_volume({.percent = 10, .muted = false}));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_LT(waited, 2s);
  // Answering again, it is heard again.
  EXPECT_EQ(mixer->volume(), (VolumeLevel{.percent = 100, .muted = false}));
}

TEST(PulseHungServer, ConnectingEndsAtItsTimeLimit) {
  testing_support::TempFolder folder{"pulse-hung"};
  const std::string path = (folder.path() / "native").string();
  // Listening, never accepting: the connection is made and no answer ever comes.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_TRUE(listener);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof where.sun_path);
  path.copy(where.sun_path, path.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ServerAddress address("unix:" + path);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(PulseSystemVolume::connect(200ms), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(PulseNoServer, NoSocketMeansNoMixer) {
  testing_support::TempFolder folder{"pulse-none"};
  ServerAddress address("unix:" + (folder.path() / "missing").string());
  EXPECT_EQ(PulseSystemVolume::connect(), nullptr);
}

}  // namespace
}  // namespace tessarix::platform

// The desktop instance claim on real files and sockets: the first start claims, later starts are
// told through the socket, a stale socket is replaced, folders too long for a socket address
// work, and simultaneous starts leave exactly one instance.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "test_files.h"

namespace tessarix::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

bool becomes_readable(int descriptor, std::chrono::milliseconds limit) {
  pollfd watched{.fd = descriptor, .events = POLLIN, .revents = 0};
  return ::poll(&watched, 1, static_cast<int>(limit.count())) == 1;
}

std::unique_ptr<InstanceGate> claim_first(const fs::path& folder) {
  auto claimed = claim_desktop_instance(folder);
  EXPECT_TRUE(claimed.has_value()) << claimed.error();
  if (!claimed) return nullptr;
  EXPECT_NE(*claimed, nullptr) << "nobody else runs in " << folder;
  return std::move(*claimed);
}

// A listening socket at `path` bound the plain way (the path must fit the address).
UniqueFd listen_at(const fs::path& path) {
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
  EXPECT_EQ(::listen(listener.get(), 4), 0);
  return listener;
}

// An exclusive lock on the instance lock file, as a running instance holds it.
UniqueFd hold_lock(const fs::path& folder) {
  UniqueFd lock(
      ::open((folder / "desktop-instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  return lock;
}

struct FolderShape {
  const char* name;
  std::size_t extra_length;  // beyond the test folder, in nested folder names
};

class SecondStart : public ::testing::TestWithParam<FolderShape> {};

TEST_P(SecondStart, IsToldAndAnsweredNothingWhileTheFirstHearsIt) {
  testing_support::TempFolder base{"instance"};
  fs::path folder = base.path();
  while (folder.string().size() < base.path().string().size() + GetParam().extra_length) {
    folder /= std::string(40, 'f');
  }
  folder /= "config";

  auto first = claim_first(folder);
  ASSERT_NE(first, nullptr);
  struct stat made {};
  ASSERT_EQ(::stat(folder.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0700) << "the folder is made for its owner alone";
  EXPECT_FALSE(first->take_requests()) << "nobody asked yet";
  EXPECT_FALSE(becomes_readable(first->wake_descriptor(), std::chrono::milliseconds(0)));

  for (int start = 0; start < 2; ++start) {
    auto second = claim_desktop_instance(folder);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, nullptr) << "start " << start << " must leave the window to the first";
    ASSERT_TRUE(becomes_readable(first->wake_descriptor(), std::chrono::seconds(5)));
    EXPECT_TRUE(first->take_requests());
    EXPECT_FALSE(first->take_requests()) << "each request is taken once";
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, SecondStart,
                         ::testing::Values(FolderShape{"short", 0},
                                           // past the 108 bytes of a socket address
                                           FolderShape{"beyond_socket_address", 200}),
                         [](const auto& shape) { return std::string(shape.param.name); });

TEST(InstanceClaim, ReplacesAStaleSocketAndLeavesNoneBehind) {
  testing_support::TempFolder folder{"instance-stale"};
  const fs::path socket_path = folder.path() / "desktop-instance.sock";
  // A crashed instance's socket: the file stays, nobody listens.
  listen_at(socket_path).reset();
  ASSERT_TRUE(fs::exists(socket_path));

  auto first = claim_first(folder.path());
  ASSERT_NE(first, nullptr);
  auto second = claim_desktop_instance(folder.path());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, nullptr);
  ASSERT_TRUE(becomes_readable(first->wake_descriptor(), std::chrono::seconds(5)));
  EXPECT_TRUE(first->take_requests());

  first.reset();
  EXPECT_FALSE(fs::exists(socket_path)) << "an instance that ends removes its socket";
  EXPECT_NE(claim_first(folder.path()), nullptr) << "and the next start claims again";
}

TEST(InstanceClaim, SimultaneousStartsLeaveExactlyOneInstance) {
  testing_support::TempFolder folder{"instance-race"};
  constexpr int kStarts = 8;
  std::latch ready(kStarts);
  std::vector<std::unique_ptr<InstanceGate>> gates(kStarts);
  std::atomic<int> failures{0};
  std::vector<std::thread> starts;
  for (int index = 0; index < kStarts; ++index) {
    starts.emplace_back([&, index] {
      ready.arrive_and_wait();
      auto claimed = claim_desktop_instance(folder.path());
      if (!claimed) {
        ++failures;
        return;
      }
      gates[index] = std::move(*claimed);
    });
  }
  for (auto& start : starts) start.join();

  EXPECT_EQ(failures.load(), 0);
  int winners = 0;
  for (const auto& gate : gates) winners += gate != nullptr ? 1 : 0;
  ASSERT_EQ(winners, 1);
  for (const auto& gate : gates) {
    if (gate) {
      EXPECT_TRUE(gate->take_requests()) << "the others asked it to come forward";
    }
  }
}

TEST(InstanceClaim, WaitsForAHolderThatIsNotListeningYet) {
  testing_support::TempFolder folder{"instance-late"};
  const UniqueFd lock = hold_lock(folder.path());
  UniqueFd listener;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    listener = listen_at(folder.path() / "desktop-instance.sock");
  });
  auto claimed = claim_desktop_instance(folder.path());
  late.join();
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  EXPECT_EQ(*claimed, nullptr);
  EXPECT_TRUE(becomes_readable(listener.get(), std::chrono::seconds(1)));
}

TEST(InstanceClaim, FailsWithTheReason) {
  testing_support::TempFolder folder{"instance-errors"};
  const fs::path file = folder.path() / "not-a-folder";
  testing_support::put_file(file, "x");
  auto in_file = claim_desktop_instance(file);
  ASSERT_FALSE(in_file.has_value());
  EXPECT_THAT(in_file.error(), HasSubstr(file.string()));

  // A holder that never listens: the start gives up after its bounded wait.
  const UniqueFd lock = hold_lock(folder.path());
  auto unanswered = claim_desktop_instance(folder.path());
  ASSERT_FALSE(unanswered.has_value());
  EXPECT_THAT(unanswered.error(), HasSubstr("does not answer"));
}

}  // namespace
}  // namespace tessarix::platform

// The desktop instance claim on Linux: an exclusive flock on "desktop-instance.lock" decides who
// runs, and a Unix stream socket "desktop-instance.sock" beside it carries the later starts'
// requests to come forward. The window's event loop watches the listening socket.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/linux/unique_fd.h"
#include "runtime/files.h"

namespace tessarix::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLockName = "desktop-instance.lock";
constexpr std::string_view kSocketName = "desktop-instance.sock";

// A start that finds the lock held but nobody listening yet (the holder is between its lock and
// its listen, or is exiting) looks again this often, for about three seconds in all, before it
// gives up.
constexpr int kClaimAttempts = 150;
constexpr std::chrono::milliseconds kClaimPause{20};

// take_requests accepts at most this many connections per call, so that a flood of starts cannot
// hold the window's main loop; what is left wakes the loop again.
constexpr int kRequestsPerTake = 16;

std::string system_reason(std::string_view what, const fs::path& path) {
  const int error = errno;
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// The socket's address. sun_path holds 108 bytes: a longer folder is reached through the open
// descriptor of the folder itself, whose /proc name is always short.
std::expected<sockaddr_un, std::string> socket_address(const fs::path& folder, int folder_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder / kSocketName).string();
  if (path.size() >= sizeof(address.sun_path)) {
    path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + std::string(kSocketName);
  }
  if (path.size() >= sizeof(address.sun_path)) {
    return std::unexpected("the instance socket path is too long: " + path);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

enum class Knock : std::uint8_t { told, nobody_listening };

// Tells the running instance to come forward: one byte on a fresh connection.
std::expected<Knock, std::string> knock(const sockaddr_un& address, const fs::path& socket_path) {
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client) return std::unexpected(system_reason("could not create a socket for", socket_path));
  int connected = 0;
  do {
    connected =
        ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return Knock::nobody_listening;
    return std::unexpected(system_reason("could not reach the running instance at", socket_path));
  }
  const char request = '1';
  ssize_t sent = 0;
  do {
    sent = ::send(client.get(), &request, 1, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // The connection itself is the request; a peer that took it and closed before reading the
  // byte has been told all the same.
  return Knock::told;
}

class SocketInstanceGate final : public InstanceGate {
 public:
  SocketInstanceGate(UniqueFd folder, UniqueFd lock, UniqueFd listener)
      : folder_(std::move(folder)), lock_(std::move(lock)), listener_(std::move(listener)) {}
  SocketInstanceGate(const SocketInstanceGate&) = delete;
  SocketInstanceGate& operator=(const SocketInstanceGate&) = delete;
  // The socket goes before the lock, so that a start that wins the lock next never meets a
  // socket file of ours.
  ~SocketInstanceGate() override {
    listener_.reset();
    ::unlinkat(folder_.get(), std::string(kSocketName).c_str(), 0);
  }

  int wake_descriptor() const override { return listener_.get(); }

  bool take_requests() override {
    bool any = false;
    for (int taken = 0; taken < kRequestsPerTake; ++taken) {
      UniqueFd request(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!request) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;  // EAGAIN: nothing waits; any other error is the listener's and wakes us again
      }
      any = true;
      char byte = 0;
      (void)::read(request.get(), &byte, 1);
    }
    return any;
  }

 private:
  UniqueFd folder_;
  UniqueFd lock_;
  UniqueFd listener_;
};

std::expected<UniqueFd, std::string> listen_at(const sockaddr_un& address, int folder_fd,
                                               const fs::path& socket_path) {
  // Whoever held the socket before us no longer holds the lock: its file is stale.
  if (::unlinkat(folder_fd, std::string(kSocketName).c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(
        system_reason("could not replace the stale instance socket", socket_path));
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener)
    return std::unexpected(system_reason("could not create a socket for", socket_path));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::unexpected(system_reason("could not bind the instance socket", socket_path));
  }
  if (::listen(listener.get(), SOMAXCONN) != 0) {
    return std::unexpected(system_reason("could not listen on the instance socket", socket_path));
  }
  return listener;
}

}  // namespace

std::expected<std::unique_ptr<InstanceGate>, std::string> claim_desktop_instance(
    const fs::path& folder) {
  if (auto made = runtime::make_private_folder(folder); !made) {
    return std::unexpected("could not create " + folder.string() + ": " +
                           runtime::io_error_text(made.error()));
  }
  const fs::path opened = folder.empty() ? fs::path(".") : folder;
  UniqueFd folder_fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return std::unexpected(system_reason("could not open", opened));

  const fs::path lock_path = folder / kLockName;
  const fs::path socket_path = folder / kSocketName;
  UniqueFd lock(::openat(folder_fd.get(), std::string(kLockName).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(system_reason("could not open the instance lock", lock_path));
  auto address = socket_address(folder, folder_fd.get());
  if (!address) return std::unexpected(address.error());

  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = listen_at(*address, folder_fd.get(), socket_path);
      if (!listener) return std::unexpected(listener.error());
      return std::make_unique<SocketInstanceGate>(std::move(folder_fd), std::move(lock),
                                                  std::move(*listener));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(system_reason("could not lock", lock_path));
    }
    auto knocked = knock(*address, socket_path);
    if (!knocked) return std::unexpected(knocked.error());
    if (*knocked == Knock::told) return nullptr;
    std::this_thread::sleep_for(kClaimPause);
  }
  return std::unexpected("the running instance holds " + lock_path.string() +
                         " but does not answer on " + socket_path.string());
}

}  // namespace tessarix::platform

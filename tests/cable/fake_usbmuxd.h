// A fake usbmuxd on a Unix socket for the iOS transport's tests: it lists scripted devices,
// answers Connect with a scripted Number and then turns the connection into a byte pipe to a fake
// phone app, which greets with "phone <serial>\n" and echoes what it receives. Written with plain
// blocking sockets and hand-written XML, so that it shares nothing with the client under test.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessarix::testing_support {

struct FakeIosDevice {
  std::uint32_t id = 0;
  std::string serial;
  std::string connection_type = "USB";
};

// How the fake answers a Connect for one device.
struct FakeConnectAnswer {
  // The XML of the Number item's value ("<integer>0</integer>"), or empty for no Number at all.
  std::string number = "<integer>0</integer>";
  bool hang = false;  // never answer (a locked phone)
};

inline std::string fake_plist(const std::string& dict_body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         dict_body + "</dict>\n</plist>\n";
}

// A usbmuxd message around `xml`: length, version 1, type 8, tag 0.
inline std::string fake_usbmuxd_message(const std::string& xml, std::uint32_t length_field = 0) {
  std::string message;
  const std::uint32_t fields[4] = {
      length_field != 0 ? length_field : static_cast<std::uint32_t>(16 + xml.size()), 1, 8, 0};
  for (std::uint32_t field : fields)
    for (int shift = 0; shift < 32; shift += 8)
      message.push_back(static_cast<char>((field >> shift) & 0xff));
  return message + xml;
}

class FakeUsbmuxd {
 public:
  explicit FakeUsbmuxd(std::filesystem::path socket_path) : path_(std::move(socket_path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = path_.string();
    if (listener_ < 0 || path.size() >= sizeof(address.sun_path))
      throw std::runtime_error("fake usbmuxd: no socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("fake usbmuxd: cannot listen on " + path);
    if (::pipe(stop_pipe_) != 0) throw std::runtime_error("fake usbmuxd: no pipe");
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeUsbmuxd() {
    stopping_ = true;
    (void)!::write(stop_pipe_[1], "x", 1);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    for (int fd : open_fds_) ::close(fd);
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    std::filesystem::remove(path_);
  }

  FakeUsbmuxd(const FakeUsbmuxd&) = delete;
  FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

  void set_devices(std::vector<FakeIosDevice> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
  }
  // The whole reply to ListDevices (header included), instead of the device list.
  void set_list_reply(std::string message) {
    std::lock_guard lock(mutex_);
    list_reply_ = std::move(message);
  }
  void hang_on_list() {
    std::lock_guard lock(mutex_);
    hang_on_list_ = true;
  }
  void set_connect_answer(std::uint32_t device_id, FakeConnectAnswer answer) {
    std::lock_guard lock(mutex_);
    connect_answers_[device_id] = std::move(answer);
  }

  // Every request as it arrived, header included.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The DeviceID of every Connect request, in arrival order.
  std::vector<std::uint32_t> connect_requests() const {
    std::lock_guard lock(mutex_);
    return connects_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(waits, 2, -1) <= 0) continue;
      if (waits[1].revents != 0) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static bool read_exactly(int fd, std::string& out, std::size_t count) {
    const std::size_t start = out.size();
    out.resize(start + count);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::read(fd, out.data() + start + done, count - done);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  static void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (put <= 0) return;
      done += static_cast<std::size_t>(put);
    }
  }

  // Waits until the fake stops or the client goes: what a hanging usbmuxd does.
  void hang(int fd) {
    char byte;
    while (!stopping_ && ::read(fd, &byte, 1) > 0) {
    }
  }

  std::string device_list_xml() const {
    std::string entries;
    for (const auto& device : devices_) {
      const std::string id = std::to_string(device.id);
      entries += "<dict><key>DeviceID</key><integer>" + id +
                 "</integer><key>MessageType</key><string>Attached</string>"
                 "<key>Properties</key><dict><key>ConnectionType</key><string>" +
                 device.connection_type + "</string><key>DeviceID</key><integer>" + id +
                 "</integer><key>SerialNumber</key><string>" + device.serial +
                 "</string></dict></dict>\n";
    }
    return fake_plist("<key>DeviceList</key>\n<array>\n" + entries + "</array>\n");
  }

  void serve(int fd) {
    serve_one(fd);
    ::shutdown(fd, SHUT_RDWR);
  }

  void serve_one(int fd) {
    std::string request;
    if (!read_exactly(fd, request, 16)) return;
    std::uint32_t length = 0;
    std::memcpy(&length, request.data(), 4);
    if (length < 16 || length > 65536 || !read_exactly(fd, request, length - 16)) return;
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    if (request.find("<string>ListDevices</string>") != std::string::npos) {
      if (hang_on_list_) {
        lock.unlock();
        hang(fd);
        return;
      }
      const std::string reply =
          list_reply_ ? *list_reply_ : fake_usbmuxd_message(device_list_xml());
      lock.unlock();
      write_all(fd, reply);
      hang(fd);  // usbmuxd keeps the connection until the client closes it
      return;
    }
    std::smatch found;
    static const std::regex device_id(R"(<key>DeviceID</key>\s*<integer>(\d+)</integer>)");
    if (request.find("<string>Connect</string>") == std::string::npos ||
        !std::regex_search(request, found, device_id))
      return;
    const auto id = static_cast<std::uint32_t>(std::stoul(found[1].str()));
    connects_.push_back(id);
    const FakeConnectAnswer answer =
        connect_answers_.contains(id) ? connect_answers_[id] : FakeConnectAnswer{};
    std::string serial;
    for (const auto& device : devices_)
      if (device.id == id) serial = device.serial;
    lock.unlock();
    if (answer.hang) return hang(fd);
    const std::string number =
        answer.number.empty() ? std::string() : "<key>Number</key>" + answer.number + "\n";
    write_all(fd, fake_usbmuxd_message(
                      fake_plist("<key>MessageType</key><string>Result</string>\n" + number)));
    if (answer.number != "<integer>0</integer>") return hang(fd);
    phone_app(fd, serial);
  }

  static void phone_app(int fd, const std::string& serial) {
    write_all(fd, "phone " + serial + "\n");
    char buffer[4096];
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof(buffer));
      if (got <= 0) break;
      write_all(fd, std::string(buffer, static_cast<std::size_t>(got)));
    }
  }

  std::filesystem::path path_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<FakeIosDevice> devices_;
  std::optional<std::string> list_reply_;
  bool hang_on_list_ = false;
  std::map<std::uint32_t, FakeConnectAnswer> connect_answers_;
  std::vector<std::string> requests_;
  std::vector<std::uint32_t> connects_;
};

}  // namespace tessarix::testing_support

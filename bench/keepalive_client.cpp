// keepalive_client: one keep-alive connection to a running server, plain or TLS, sending the same
// GET one request at a time and timing each round trip; meanwhile the server's CPU time and
// context switches are read from /proc, so each request's cost on the server side is printed
// beside its latency, with the server threads that took any part. Run by bench/http_routes.sh.
//
// Usage: keepalive_client plain|tls HOST PORT TARGET SERVER_PID REQUESTS
// Prints one line "<mode> p50 <µs> p99 <µs> cpu <µs/request> client <µs/request> switches <per
// request> threads <n> of <m>" (client: this program's own CPU per request) followed by the threads
// that ran, each with its switches per request; exits non-zero when a request fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sample_spread.h"

namespace {

// What /proc tells of one server thread.
struct ThreadUse {
  std::string name;
  long long cpu_ticks = 0;
  long long switches = 0;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// utime + stime of a /proc stat line: fields 14 and 15, counted after the ")" of the name.
long long cpu_ticks_of(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::atoll(field.c_str());
    if (index == 15) break;
  }
  return ticks;
}

long long status_number(const std::string& status, std::string_view key) {
  const auto at = status.find(key);
  if (at == std::string::npos) return 0;
  return std::atoll(status.c_str() + at + key.size());
}

std::map<std::string, ThreadUse> threads_of(int pid) {
  std::map<std::string, ThreadUse> threads;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    ThreadUse use;
    use.name = read_file(task.path() / "comm");
    if (!use.name.empty() && use.name.back() == '\n') use.name.pop_back();
    use.cpu_ticks = cpu_ticks_of(read_file(task.path() / "stat"));
    const auto status = read_file(task.path() / "status");
    use.switches = status_number(status, "\nvoluntary_ctxt_switches:") +
                   status_number(status, "\nnonvoluntary_ctxt_switches:");
    threads.emplace(task.path().filename().string(), use);
  }
  return threads;
}

// This client's own CPU time, in microseconds.
double own_cpu_micros() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

long long process_cpu_ticks(int pid) {
  return cpu_ticks_of(read_file("/proc/" + std::to_string(pid) + "/stat"));
}

// A blocking byte stream, plain or TLS.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual bool write_all(std::string_view bytes) = 0;
  // At least one byte, or 0 at the end or an error.
  virtual std::size_t read_some(char* into, std::size_t size) = 0;
};

class PlainConnection : public Connection {
 public:
  explicit PlainConnection(int socket) : socket_(socket) {}
  ~PlainConnection() override { ::close(socket_); }
  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const auto sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  std::size_t read_some(char* into, std::size_t size) override {
    const auto got = ::recv(socket_, into, size, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

 private:
  int socket_;
};

// The server's certificate is its own self-signed one on this machine's loopback: the benchmark
// measures the session's cost, not who the server is, so the certificate is not checked.
class TlsConnection : public Connection {
 public:
  TlsConnection(int socket, SSL_CTX* context) : socket_(socket), tls_(SSL_new(context)) {
    SSL_set_fd(tls_, socket_);
  }
  ~TlsConnection() override {
    SSL_free(tls_);
    ::close(socket_);
  }
  bool handshake() { return SSL_connect(tls_) == 1; }
  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int sent = SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()));
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  std::size_t read_some(char* into, std::size_t size) override {
    const int got = SSL_read(tls_, into, static_cast<int>(size));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

 private:
  int socket_;
  SSL* tls_;
};

int connect_to(const char* host, int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
      ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

// Reads one response whole: the head, then as many body bytes as its Content-Length says. Bytes
// past it stay in `held` (none are expected: one request is out at a time).
bool read_response(Connection& connection, std::string& held) {
  char chunk[16 * 1024];
  std::size_t head_end = std::string::npos;
  while ((head_end = held.find("\r\n\r\n")) == std::string::npos) {
    const auto got = connection.read_some(chunk, sizeof chunk);
    if (got == 0) return false;
    held.append(chunk, got);
  }
  if (!held.starts_with("HTTP/1.1 200")) return false;
  std::size_t length = 0;
  const auto field = held.find("\r\nContent-Length: ");
  if (field != std::string::npos && field < head_end) {
    const char* begin = held.data() + field + 18;
    std::from_chars(begin, held.data() + head_end, length);
  }
  const std::size_t total = head_end + 4 + length;
  while (held.size() < total) {
    const auto got = connection.read_some(chunk, sizeof chunk);
    if (got == 0) return false;
    held.append(chunk, got);
  }
  held.erase(0, total);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s plain|tls HOST PORT TARGET SERVER_PID REQUESTS\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  const char* host = argv[2];
  const int port = std::atoi(argv[3]);
  const std::string target = argv[4];
  const int server = std::atoi(argv[5]);
  const int requests = std::atoi(argv[6]);
  const bool tls = mode == "tls";

  const int socket = connect_to(host, port);
  if (socket < 0) {
    std::fprintf(stderr, "%.*s: cannot connect to %s:%d\n", static_cast<int>(mode.size()),
                 mode.data(), host, port);
    return 1;
  }
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(nullptr, SSL_CTX_free);
  std::unique_ptr<Connection> connection;
  if (tls) {
    context.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    // HTTP/1.1 by name, so that the server's HTTP/2 is not chosen.
    static const unsigned char kHttp11[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(context.get(), kHttp11, sizeof kHttp11 - 1);
    auto secure = std::make_unique<TlsConnection>(socket, context.get());
    if (!secure->handshake()) {
      std::fprintf(stderr, "tls: handshake failed\n");
      ERR_print_errors_fp(stderr);
      return 1;
    }
    connection = std::move(secure);
  } else {
    connection = std::make_unique<PlainConnection>(socket);
  }

  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n\r\n";
  std::string held;
  const auto one_request = [&] {
    return connection->write_all(request) && read_response(*connection, held);
  };
  // The warm-up: the server's buffers, the caches and the branch predictors settle.
  for (int index = 0; index < requests / 10 + 100; ++index) {
    if (!one_request()) {
      std::fprintf(stderr, "%.*s: a warm-up request failed\n", static_cast<int>(mode.size()),
                   mode.data());
      return 1;
    }
  }

  const auto threads_before = threads_of(server);
  const long long ticks_before = process_cpu_ticks(server);
  const double own_before = own_cpu_micros();
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(requests));
  for (int index = 0; index < requests; ++index) {
    const auto sent = std::chrono::steady_clock::now();
    if (!one_request()) {
      std::fprintf(stderr, "%.*s: request %d failed\n", static_cast<int>(mode.size()), mode.data(),
                   index);
      return 1;
    }
    latencies.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
  }
  const long long ticks = process_cpu_ticks(server) - ticks_before;
  const double own = own_cpu_micros() - own_before;
  const auto threads_after = threads_of(server);

  long long switches = 0;
  std::vector<std::string> ran;
  for (const auto& [id, after] : threads_after) {
    const auto before = threads_before.find(id);
    const long long was = before == threads_before.end() ? 0 : before->second.switches;
    const long long cpu_was = before == threads_before.end() ? 0 : before->second.cpu_ticks;
    switches += after.switches - was;
    // A thread counts as taking part when it was switched in for at least one request in a
    // hundred, or ran for a clock tick: timers of background tasks stay below that.
    if ((after.switches - was) * 100 >= requests || after.cpu_ticks > cpu_was) {
      char share[64];
      std::snprintf(share, sizeof share, "%s:%.2f", after.name.c_str(),
                    static_cast<double>(after.switches - was) / requests);
      ran.push_back(share);
    }
  }
  const double tick_micros = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto spread = tessarix::bench::spread_of(latencies);
  std::printf("%s p50 %.1f p99 %.1f cpu %.1f client %.1f switches %.2f threads %zu of %zu\n",
              std::string(mode).c_str(), spread.p50, spread.p99,
              static_cast<double>(ticks) * tick_micros / requests, own / requests,
              static_cast<double>(switches) / requests, ran.size(), threads_after.size());
  std::printf("%s ran:", std::string(mode).c_str());
  for (const auto& name : ran) std::printf(" %s", name.c_str());
  std::printf("\n");
  return 0;
}

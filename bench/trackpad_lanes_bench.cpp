// The trackpad lanes on one core: "QMT2" decoding, fast-lane open + decode against raw OpenSSL
// AES-256-GCM of the same payloads in the same run (keyed per datagram, and the way the lane runs
// it: one context per session with its key schedule kept, only the nonce set per datagram), the
// heap allocations per datagram of each path, and a loopback run of the fast-lane receiver.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <bit>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/standin/standin_data_protection.h"
#include "runtime/clock.h"
#include "server/lanes/fast_lane_receiver.h"
#include "state/companion_state.h"
#include "trackpad/trackpad_datagram.h"
#include "transport_security/fast_lane_crypto.h"

// Every heap allocation of the process, C++ and OpenSSL alike, counted.
namespace {
std::atomic<std::uint64_t> allocations{0};

void* counted_malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* openssl_malloc(std::size_t size, const char*, int) {
  return counted_malloc(size);
}
void* openssl_realloc(void* p, std::size_t size, const char*, int) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, size);
}
// Out of line, so that the compiler does not pair each inlined free with the new it came from.
[[gnu::noinline]] void release(void* p) {
  std::free(p);
}
void openssl_free(void* p, const char*, int) {
  release(p);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}

namespace {

using namespace tessarix;
namespace ts = transport_security;
using Clock = std::chrono::steady_clock;

constexpr int kDatagrams = 1'000'000;
constexpr int kLoopback = 50'000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One measured loop: its time and the allocations it made, per datagram.
struct Run {
  double seconds = 0;
  double allocations_each = 0;
  int count = 0;
  double ns_each() const { return seconds * 1e9 / count; }
};

template <class Body>
Run measure(int count, Body body) {
  const auto before = allocations.load(std::memory_order_relaxed);
  const auto start = Clock::now();
  body();
  Run run;
  run.seconds = seconds_since(start);
  run.count = count;
  run.allocations_each =
      static_cast<double>(allocations.load(std::memory_order_relaxed) - before) / count;
  return run;
}

std::vector<std::uint8_t> qmt2(std::uint64_t seq) {
  std::vector<std::uint8_t> d = {'Q', 'M', 'T', '2', 1, 2};
  for (int k = 0; k < 8; ++k) d.push_back(static_cast<std::uint8_t>(seq >> (8 * k)));
  for (float v : {1.25f, -3.5f}) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) d.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  d.push_back(1);
  d.push_back(0);
  const std::string token(64, 'a');
  d.push_back(64);
  d.insert(d.end(), token.begin(), token.end());
  return d;
}

std::vector<std::uint8_t> body() {
  std::vector<std::uint8_t> b(10, 0);
  const auto bits = std::bit_cast<std::uint32_t>(1.5f);
  std::memcpy(b.data(), &bits, 4);
  b[8] = 1;
  return b;
}

state::FastLaneSession session(const std::string& owner, state::SteadyInstant expires) {
  state::FastLaneSession s;
  for (std::size_t k = 0; k < 16; ++k) s.id[k] = static_cast<std::uint8_t>(k + 1);
  for (std::size_t k = 0; k < 32; ++k) s.key[k] = static_cast<std::uint8_t>(k * 7);
  s.nonce_prefix = {9, 8, 7, 6};
  s.owner_token = owner;
  s.expires_at = expires;
  return s;
}

std::vector<ts::SealedDatagram> sealed(ts::FastLaneCipher& cipher, const state::FastLaneSession& s,
                                       std::uint8_t version, int count) {
  std::vector<ts::SealedDatagram> out;
  out.reserve(static_cast<std::size_t>(count));
  const auto b = body();
  for (int k = 0; k < count; ++k) {
    out.push_back(*cipher.seal(version, 2, s.id, static_cast<std::uint64_t>(k) + 1, b,
                               {s.key, s.nonce_prefix}));
  }
  return out;
}

// Raw OpenSSL: decrypt-and-verify the same 56-byte datagrams with one reused context. With
// `keep_key` the key is set once and each datagram sets only its nonce, as the lane runs it;
// otherwise each datagram sets key and nonce, expanding the key schedule every time.
Run raw_gcm(const std::vector<ts::SealedDatagram>& datagrams, const state::FastLaneSession& s,
            bool keep_key) {
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex2(ctx, gcm, keep_key ? s.key.data() : nullptr, nullptr, nullptr);
  const unsigned char* key = keep_key ? nullptr : s.key.data();
  std::array<std::uint8_t, 16> plain{};
  int ok = 0;
  const auto run = measure(static_cast<int>(datagrams.size()), [&] {
    for (const auto& d : datagrams) {
      std::array<std::uint8_t, 12> nonce{};
      std::memcpy(nonce.data(), s.nonce_prefix.data(), 4);
      std::memcpy(nonce.data() + 4, d.bytes.data() + 22, 8);
      std::array<std::uint8_t, 16> tag{};
      std::memcpy(tag.data(), d.bytes.data() + 40, 16);
      int length = 0;
      EVP_DecryptInit_ex2(ctx, nullptr, key, nonce.data(), nullptr);
      EVP_DecryptUpdate(ctx, nullptr, &length, d.bytes.data(), 30);
      EVP_DecryptUpdate(ctx, plain.data(), &length, d.bytes.data() + 30, 10);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
      ok += EVP_DecryptFinal_ex(ctx, plain.data() + length, &length);
      benchmark::DoNotOptimize(plain);
    }
  });
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(gcm);
  if (ok != static_cast<int>(datagrams.size())) std::printf("raw GCM refused some datagrams\n");
  return run;
}

// The whole judgement of the receiver: session lookup, opening, the replay window, the sealed
// reply and the message.
Run open_run(const std::vector<ts::SealedDatagram>& datagrams, const state::FastLaneSession& s,
             int& accepted) {
  auto opener = *server::FastLaneOpener::create();
  state::FastLaneSessions table{s};
  const auto now = s.expires_at - std::chrono::seconds(1);
  accepted = 0;
  // The session's first datagram keys its contexts; that is once per session, not per datagram.
  (void)opener.open(table, now, datagrams.front().view());
  return measure(static_cast<int>(datagrams.size()) - 1, [&] {
    for (std::size_t k = 1; k < datagrams.size(); ++k) {
      auto opened = opener.open(table, now, datagrams[k].view());
      accepted += opened ? 1 : 0;
      benchmark::DoNotOptimize(opened);
    }
  });
}

// Open and decode only: the header checks, authenticated decryption on the session's kept
// contexts and the typed message the body becomes, as the raw measurement does its decryption;
// the session lookup, the replay window and the sealed reply are what the full path adds.
Run open_decode_run(ts::FastLaneCipher& cipher, const std::vector<ts::SealedDatagram>& datagrams,
                    const state::FastLaneSession& s, int& decoded) {
  auto session_cipher = *cipher.session_cipher({s.key, s.nonce_prefix});
  decoded = 0;
  return measure(static_cast<int>(datagrams.size()), [&] {
    for (const auto& d : datagrams) {
      const auto header = ts::read_fast_lane_header(d.view());
      if (!header) continue;
      const auto body = session_cipher.open(*header, d.view());
      if (!body) continue;
      auto message = server::fast_lane_message(*header, body->view());
      decoded += message ? 1 : 0;
      benchmark::DoNotOptimize(message);
    }
  });
}

void loopback_run(const std::vector<ts::SealedDatagram>& datagrams, state::FastLaneSession s) {
  char folder[] = "/tmp/tessarix-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return;
  ::setenv("TESSARIX_CONFIG_DIR", (std::string(folder) + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  state::CompanionStateOptions options;
  options.data_protection = std::make_shared<platform::StandinDataProtection>();
  options.trackpad_handler = [](state::TrackpadCommand&&) {};
  auto started = state::try_new_companion_state(std::move(options));
  if (!started) {
    std::printf("loopback: no state: %s\n", started.error().c_str());
    return;
  }
  auto st = started->state;
  s.owner_token = started->desktop_token;
  s.expires_at = st.clock->steady_now() + std::chrono::seconds(1800);
  st.fast_lane_sessions->lock()->push_back(s);

  namespace asio = boost::asio;
  using asio::ip::udp;
  asio::io_context io;
  udp::socket lane(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto endpoint = lane.local_endpoint();
  asio::co_spawn(io, server::serve_fast_lane_datagrams(st, std::move(lane)), asio::detached);
  std::thread runner([&] { io.run(); });

  asio::io_context client_io;
  udp::socket client(client_io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  timeval limit{1, 0};
  ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Up to this many datagrams in flight, so that the socket buffers decide nothing.
  constexpr std::size_t kWindow = 64;
  std::size_t sent = 0;
  std::size_t replies = 0;
  std::size_t waits_lost = 0;
  std::array<std::uint8_t, 64> reply{};
  const auto start = Clock::now();
  while (replies + waits_lost < static_cast<std::size_t>(kLoopback)) {
    while (sent < static_cast<std::size_t>(kLoopback) && sent - replies - waits_lost < kWindow) {
      client.send_to(asio::buffer(datagrams[sent].bytes.data(), datagrams[sent].size), endpoint);
      ++sent;
    }
    udp::endpoint from;
    boost::system::error_code error;
    const auto size = client.receive_from(asio::buffer(reply), from, 0, error);
    if (error) {
      waits_lost += sent - replies - waits_lost;  // everything in flight counts as dropped
      continue;
    }
    replies += size == 45 ? 1 : 0;
  }
  const double elapsed = seconds_since(start);
  std::printf("loopback: %d datagrams sent, %zu replies, %zu dropped, %.3f s (%.0f/s)\n", kLoopback,
              replies, static_cast<std::size_t>(kLoopback) - replies, elapsed, replies / elapsed);
  io.stop();
  runner.join();
}

}  // namespace

int main() {
  // Before OpenSSL allocates anything, so that its allocations are counted too.
  if (CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free) != 1) {
    std::printf("OpenSSL allocations are not counted\n");
  }

  // Plain lane decoding.
  std::vector<std::vector<std::uint8_t>> plain;
  plain.reserve(1024);
  for (int k = 0; k < 1024; ++k) plain.push_back(qmt2(static_cast<std::uint64_t>(k)));
  int decoded = 0;
  const auto qmt2_run = measure(kDatagrams, [&] {
    for (int k = 0; k < kDatagrams; ++k) {
      auto m = trackpad::decode_trackpad_datagram(plain[static_cast<std::size_t>(k) & 1023]);
      decoded += m ? 1 : 0;
      benchmark::DoNotOptimize(m);
    }
  });
  std::printf(
      "QMT2 decode: %d datagrams, %.3f s, %.0f ns each (%d decoded), %.2f allocations each\n",
      kDatagrams, qmt2_run.seconds, qmt2_run.ns_each(), decoded, qmt2_run.allocations_each);

  auto cipher = *ts::FastLaneCipher::create();
  const auto s = session(std::string(64, 'a'), Clock::now() + std::chrono::hours(1));
  const auto v3 = sealed(cipher, s, 3, kDatagrams);
  const auto rekeyed = raw_gcm(v3, s, false);
  const auto kept = raw_gcm(v3, s, true);
  std::printf("raw AES-256-GCM, key set per datagram: %.3f s, %.0f ns each\n", rekeyed.seconds,
              rekeyed.ns_each());
  std::printf("raw AES-256-GCM, key schedule kept: %.3f s, %.0f ns each, %.2f allocations each\n",
              kept.seconds, kept.ns_each(), kept.allocations_each);
  int decoded3 = 0;
  const auto decode3 = open_decode_run(cipher, v3, s, decoded3);
  std::printf(
      "QMT3 open+decode: %.3f s, %.0f ns each (%d decoded), %.2f allocations each; "
      "ours/raw kept = %.2f\n",
      decode3.seconds, decode3.ns_each(), decoded3, decode3.allocations_each,
      decode3.seconds / kept.seconds);
  int accepted = 0;
  const auto open3 = open_run(v3, s, accepted);
  std::printf(
      "QMT3 open+reply+decode: %.3f s, %.0f ns each (%d accepted), %.2f allocations each; "
      "ours/raw kept = %.2f\n",
      open3.seconds, open3.ns_each(), accepted, open3.allocations_each,
      open3.ns_each() / kept.ns_each());
  const auto v4 = sealed(cipher, s, 4, kDatagrams / 10);
  const auto open4 = open_run(v4, s, accepted);
  std::printf(
      "QMT4 open+reply+decode: %d datagrams, %.3f s, %.0f ns each (%d accepted), %.2f "
      "allocations each\n",
      open4.count, open4.seconds, open4.ns_each(), accepted, open4.allocations_each);

  loopback_run(v3, s);
  return 0;
}

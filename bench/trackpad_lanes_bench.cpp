// The trackpad lanes on one core: "QMT2" decoding, fast-lane open + decode against raw OpenSSL
// AES-256-GCM of the same payloads in the same run, and a loopback run of the fast-lane receiver.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <bit>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/standin/standin_data_protection.h"
#include "server/lanes/fast_lane_receiver.h"
#include "state/companion_state.h"
#include "trackpad/trackpad_datagram.h"
#include "transport_security/fast_lane_crypto.h"

namespace {

using namespace tessarix;
namespace ts = transport_security;
using Clock = std::chrono::steady_clock;

constexpr int kDatagrams = 1'000'000;
constexpr int kLoopback = 50'000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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

// Raw OpenSSL: decrypt-and-verify the same 56-byte datagrams with one reused context.
double raw_gcm_seconds(const std::vector<ts::SealedDatagram>& datagrams,
                       const state::FastLaneSession& s) {
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex2(ctx, gcm, nullptr, nullptr, nullptr);
  std::array<std::uint8_t, 16> plain{};
  int ok = 0;
  const auto start = Clock::now();
  for (const auto& d : datagrams) {
    std::array<std::uint8_t, 12> nonce{};
    std::memcpy(nonce.data(), s.nonce_prefix.data(), 4);
    std::memcpy(nonce.data() + 4, d.bytes.data() + 22, 8);
    std::array<std::uint8_t, 16> tag{};
    std::memcpy(tag.data(), d.bytes.data() + 40, 16);
    int length = 0;
    EVP_DecryptInit_ex2(ctx, nullptr, s.key.data(), nonce.data(), nullptr);
    EVP_DecryptUpdate(ctx, nullptr, &length, d.bytes.data(), 30);
    EVP_DecryptUpdate(ctx, plain.data(), &length, d.bytes.data() + 30, 10);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    ok += EVP_DecryptFinal_ex(ctx, plain.data() + length, &length);
    benchmark::DoNotOptimize(plain);
  }
  const double elapsed = seconds_since(start);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(gcm);
  if (ok != static_cast<int>(datagrams.size())) std::printf("raw GCM refused some datagrams\n");
  return elapsed;
}

double open_seconds(const std::vector<ts::SealedDatagram>& datagrams,
                    const state::FastLaneSession& s, int& accepted) {
  auto opener = *server::FastLaneOpener::create();
  state::FastLaneSessions table{s};
  const auto now = s.expires_at - std::chrono::seconds(1);
  accepted = 0;
  const auto start = Clock::now();
  for (const auto& d : datagrams) {
    auto opened = opener.open(table, now, d.view());
    accepted += opened ? 1 : 0;
    benchmark::DoNotOptimize(opened);
  }
  return seconds_since(start);
}

// Open and decode only: the header checks, authenticated decryption and the message the body
// becomes, as the raw measurement does its decryption; the session lookup, the replay window and
// the sealed reply are what the full path adds.
double open_decode_seconds(const std::vector<ts::SealedDatagram>& datagrams,
                           const state::FastLaneSession& s, int& decoded) {
  auto cipher = *ts::FastLaneCipher::create();
  const ts::FastLaneKeys keys{s.key, s.nonce_prefix};
  decoded = 0;
  const auto start = Clock::now();
  for (const auto& d : datagrams) {
    const auto header = ts::read_fast_lane_header(d.view());
    if (!header) continue;
    const auto body = cipher.open(*header, d.view(), keys);
    if (!body) continue;
    auto message = server::fast_lane_message(*header, body->view());
    decoded += message ? 1 : 0;
    benchmark::DoNotOptimize(message);
  }
  return seconds_since(start);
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
  // Plain lane decoding.
  std::vector<std::vector<std::uint8_t>> plain;
  plain.reserve(1024);
  for (int k = 0; k < 1024; ++k) plain.push_back(qmt2(static_cast<std::uint64_t>(k)));
  auto start = Clock::now();
  int decoded = 0;
  for (int k = 0; k < kDatagrams; ++k) {
    auto m = trackpad::decode_trackpad_datagram(plain[static_cast<std::size_t>(k) & 1023]);
    decoded += m ? 1 : 0;
    benchmark::DoNotOptimize(m);
  }
  const double qmt2_seconds = seconds_since(start);
  std::printf("QMT2 decode: %d datagrams, %.3f s, %.0f ns each (%d decoded)\n", kDatagrams,
              qmt2_seconds, qmt2_seconds * 1e9 / kDatagrams, decoded);

  auto cipher = *ts::FastLaneCipher::create();
  const auto s = session(std::string(64, 'a'), Clock::now() + std::chrono::hours(1));
  const auto v3 = sealed(cipher, s, 3, kDatagrams);
  const double raw = raw_gcm_seconds(v3, s);
  int accepted = 0;
  const double open3 = open_seconds(v3, s, accepted);
  std::printf("raw AES-256-GCM: %.3f s, %.0f ns each\n", raw, raw * 1e9 / kDatagrams);
  int decoded3 = 0;
  const double decode3 = open_decode_seconds(v3, s, decoded3);
  std::printf("QMT3 open+decode: %.3f s, %.0f ns each (%d decoded); raw/ours = %.2f\n", decode3,
              decode3 * 1e9 / kDatagrams, decoded3, raw / decode3);
  std::printf("QMT3 open+reply+decode: %.3f s, %.0f ns each (%d accepted); raw/ours = %.2f\n",
              open3, open3 * 1e9 / kDatagrams, accepted, raw / open3);
  const auto v4 = sealed(cipher, s, 4, kDatagrams / 10);
  const double open4 = open_seconds(v4, s, accepted);
  std::printf("QMT4 open+reply+decode: %d datagrams, %.3f s, %.0f ns each (%d accepted)\n",
              kDatagrams / 10, open4, open4 * 1e9 / (kDatagrams / 10), accepted);

  loopback_run(v3, s);
  return 0;
}

// The cryptography of the encrypted fast lane: the fixed header checks, "QMT3" (AES-256-GCM)
// and "QMT4" (AES-256-CBC + HMAC-SHA-256) opening and sealing, the 45-byte replies and the
// replay windows. One FastLaneCipher holds the OpenSSL contexts and is reused for every
// datagram of the thread that owns it; it is not shared between threads. A FastLaneSessionCipher
// holds one session's version-3 contexts with their key schedule, made once per session.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarix::transport_security {

// The three fixed ASCII labels of version 4, shared with the phone app: the HMAC-SHA-256
// messages (keyed by the session key) that derive the authentication key, the encryption key
// and, followed by the IV input, the CBC initialisation vector.
inline constexpr std::string_view kFastLaneAuthLabel = "tessarix-fastlane-v4-auth-k1";
inline constexpr std::string_view kFastLaneEncryptionLabel = "tessarix-fastlane-v4-enc";
inline constexpr std::string_view kFastLaneIvLabel = "tessarix-v4-ivec";
static_assert(kFastLaneAuthLabel.size() == 28);
static_assert(kFastLaneEncryptionLabel.size() == 24);
static_assert(kFastLaneIvLabel.size() == 16);

inline constexpr std::size_t kFastLaneHeaderSize = 30;
inline constexpr std::size_t kFastLaneTagSize = 16;
inline constexpr std::size_t kFastLaneReplySize = 45;
inline constexpr std::size_t kFastLaneV4Size = 62;
inline constexpr std::size_t kLongestFastLaneBody = 12;

using FastLaneSessionId = std::array<std::uint8_t, 16>;
using FastLaneReply = std::array<std::uint8_t, kFastLaneReplySize>;

// Sequence numbers already accepted on one stream of one session: the highest, and bit d set
// when highest - d was accepted.
struct ReplayWindow {
  std::uint64_t highest = 0;
  std::uint64_t mask = 0;
};

// Accepts (and records) `seq` unless it was seen or lies 64 or more below the highest.
bool accept_fast_lane_sequence(ReplayWindow& window, std::uint64_t seq);

enum class FastLaneStream : std::uint8_t { trackpad = 0, gamepad = 1, touch = 2 };

// What the first 30 bytes and the length say, checked before any lookup or cryptography.
struct FastLaneHeader {
  std::uint8_t version = 3;  // 3 or 4
  std::uint8_t kind = 0;     // 1, 2, 3, 7, 8 or 9
  FastLaneSessionId session_id{};
  std::array<std::uint8_t, 8> seq_bytes{};
  std::uint64_t seq = 0;
  FastLaneStream stream = FastLaneStream::trackpad;
  std::size_t body_length = 10;
};

// The tag, version, kind and exact length rules; none for anything else.
std::optional<FastLaneHeader> read_fast_lane_header(std::span<const std::uint8_t> datagram);

// The session secrets a datagram is opened with (borrowed from the session table entry).
struct FastLaneKeys {
  std::span<const std::uint8_t, 32> key;
  std::span<const std::uint8_t, 4> nonce_prefix;
};

struct FastLaneBody {
  std::array<std::uint8_t, kLongestFastLaneBody> bytes{};
  std::size_t size = 0;
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

struct SealedDatagram {
  std::array<std::uint8_t, kFastLaneV4Size> bytes{};
  std::size_t size = 0;
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// One session's AES-256-GCM contexts, keyed once (by FastLaneCipher::session_cipher): opening a
// version-3 datagram or sealing its reply then sets only the nonce, sparing the key schedule and
// the GHASH table per datagram. Owned by the one task that opens the session's datagrams.
class FastLaneSessionCipher {
 public:
  FastLaneSessionCipher(FastLaneSessionCipher&&) noexcept;
  FastLaneSessionCipher& operator=(FastLaneSessionCipher&&) noexcept;
  ~FastLaneSessionCipher();

  // Whether these contexts were keyed with exactly `keys` (a session replaced under the same
  // identifier is not).
  bool is_keyed_with(const FastLaneKeys& keys) const;

  // As FastLaneCipher::open and reply, for version 3 only; none for a version-4 header.
  std::optional<FastLaneBody> open(const FastLaneHeader& header,
                                   std::span<const std::uint8_t> datagram);
  std::optional<FastLaneReply> reply(const FastLaneHeader& header);

 private:
  friend class FastLaneCipher;
  struct Contexts;
  explicit FastLaneSessionCipher(std::unique_ptr<Contexts> contexts);
  std::unique_ptr<Contexts> contexts_;
};

class FastLaneCipher {
 public:
  // The OpenSSL algorithm and context objects, fetched once; an error text when OpenSSL has none.
  static std::expected<FastLaneCipher, std::string> create();

  FastLaneCipher(FastLaneCipher&&) noexcept;
  FastLaneCipher& operator=(FastLaneCipher&&) noexcept;
  ~FastLaneCipher();

  // Authenticates and decrypts a datagram whose header passed read_fast_lane_header; none when
  // the tag, the authenticator, the padding or the body length is wrong. Version 4 checks the
  // authenticator (constant time) before it decrypts.
  std::optional<FastLaneBody> open(const FastLaneHeader& header,
                                   std::span<const std::uint8_t> datagram,
                                   const FastLaneKeys& keys);

  // The 45-byte reply for an accepted datagram; none for a touch datagram of version 4.
  std::optional<FastLaneReply> reply(const FastLaneHeader& header, const FastLaneKeys& keys);

  // The version-3 contexts of one session, keyed with `keys`; an error text when OpenSSL fails.
  std::expected<FastLaneSessionCipher, std::string> session_cipher(const FastLaneKeys& keys);

  // The device side, for the reference client in the tests and the benchmark: the whole
  // datagram for `body` (10 bytes, 12 for kind 8), or none for a combination the lane refuses.
  std::optional<SealedDatagram> seal(std::uint8_t version, std::uint8_t kind,
                                     const FastLaneSessionId& session_id, std::uint64_t seq,
                                     std::span<const std::uint8_t> body, const FastLaneKeys& keys);

 private:
  struct Contexts;
  explicit FastLaneCipher(std::unique_ptr<Contexts> contexts);
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace tessarix::transport_security

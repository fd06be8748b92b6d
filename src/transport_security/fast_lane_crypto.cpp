// AES-256-GCM and AES-256-CBC + HMAC-SHA-256 for the fast lane, on contexts made once.
#include "transport_security/fast_lane_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "transport_security/openssl_handles.h"

namespace tessarix::transport_security {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

constexpr std::string_view kTagV3 = "QMT3";
constexpr std::string_view kTagV4 = "QMT4";

using UniqueCipher = std::unique_ptr<EVP_CIPHER, OpenSslFree<EVP_CIPHER_free>>;
using UniqueCipherContext = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<EVP_CIPHER_CTX_free>>;
using UniqueMac = std::unique_ptr<EVP_MAC, OpenSslFree<EVP_MAC_free>>;
using UniqueMacContext = std::unique_ptr<EVP_MAC_CTX, OpenSslFree<EVP_MAC_CTX_free>>;

bool is_kind(std::uint8_t kind) {
  return kind == 1 || kind == 2 || kind == 3 || kind == 7 || kind == 8 || kind == 9;
}

FastLaneStream stream_of(std::uint8_t kind) {
  if (kind == 8) return FastLaneStream::gamepad;
  if (kind == 9) return FastLaneStream::touch;
  return FastLaneStream::trackpad;
}

std::uint8_t inbound_nonce_mark(FastLaneStream stream) {
  switch (stream) {
    case FastLaneStream::gamepad:
      return 0x40;
    case FastLaneStream::touch:
      return 0x20;
    case FastLaneStream::trackpad:
      break;
  }
  return 0x00;
}

std::uint8_t reply_nonce_mark(FastLaneStream stream) {
  switch (stream) {
    case FastLaneStream::gamepad:
      return 0xC0;
    case FastLaneStream::touch:
      return 0xA0;
    case FastLaneStream::trackpad:
      break;
  }
  return 0x80;
}

std::array<std::uint8_t, 12> gcm_nonce(const FastLaneKeys& keys, std::uint8_t mark,
                                       const std::array<std::uint8_t, 8>& seq_bytes) {
  std::array<std::uint8_t, 12> nonce{};
  std::memcpy(nonce.data(), keys.nonce_prefix.data(), 4);
  nonce[0] ^= mark;
  std::memcpy(nonce.data() + 4, seq_bytes.data(), 8);
  return nonce;
}

void write_header(std::uint8_t* out, std::string_view tag, const FastLaneHeader& h,
                  bool with_kind) {
  std::memcpy(out, tag.data(), 4);
  out[4] = 1;
  std::size_t at = 5;
  if (with_kind) out[at++] = h.kind;
  std::memcpy(out + at, h.session_id.data(), 16);
  std::memcpy(out + at + 16, h.seq_bytes.data(), 8);
}

// Authenticates `aad` and decrypts `n` bytes on a GCM context whose key and nonce are set;
// the tag follows the ciphertext in `datagram`.
bool gcm_open_keyed(EVP_CIPHER_CTX* ctx, Bytes datagram, std::size_t n, FastLaneBody& body) {
  std::array<std::uint8_t, kFastLaneTagSize> tag{};
  std::memcpy(tag.data(), datagram.data() + kFastLaneHeaderSize + n, tag.size());
  int length = 0;
  if (EVP_DecryptUpdate(ctx, nullptr, &length, datagram.data(),
                        static_cast<int>(kFastLaneHeaderSize)) != 1 ||
      EVP_DecryptUpdate(ctx, body.bytes.data(), &length, datagram.data() + kFastLaneHeaderSize,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) !=
          1) {
    return false;
  }
  int tail = 0;
  // A forged tag fails here; OpenSSL compares tags in constant time.
  if (EVP_DecryptFinal_ex(ctx, body.bytes.data() + length, &tail) != 1) return false;
  body.size = n;
  return true;
}

// Encrypts `plain` (possibly empty) with `aad` on a GCM context whose key and nonce are set;
// writes the ciphertext, then the tag.
bool gcm_seal_keyed(EVP_CIPHER_CTX* c, Bytes aad, Bytes plain, std::uint8_t* out) {
  int length = 0;
  if (EVP_EncryptUpdate(c, nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
    return false;
  }
  if (!plain.empty() &&
      EVP_EncryptUpdate(c, out, &length, plain.data(), static_cast<int>(plain.size())) != 1) {
    return false;
  }
  if (EVP_EncryptFinal_ex(c, out + plain.size(), &length) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kFastLaneTagSize),
                             out + plain.size()) == 1;
}

std::string_view reply_tag(const FastLaneHeader& header) {
  if (header.stream == FastLaneStream::gamepad) return header.version == 3 ? "QMG3" : "QMG4";
  if (header.stream == FastLaneStream::touch) return "QMT5";
  return header.version == 3 ? "QMA3" : "QMA4";
}

}  // namespace

bool accept_fast_lane_sequence(ReplayWindow& window, std::uint64_t seq) {
  if (seq > window.highest) {
    const std::uint64_t d = seq - window.highest;
    window.mask = d < 64 ? (window.mask << d) | 1u : 1u;
    window.highest = seq;
    return true;
  }
  const std::uint64_t d = window.highest - seq;
  if (d >= 64) return false;
  const std::uint64_t bit = std::uint64_t{1} << d;
  if ((window.mask & bit) != 0) return false;
  window.mask |= bit;
  return true;
}

std::optional<FastLaneHeader> read_fast_lane_header(Bytes datagram) {
  if (datagram.size() <= kFastLaneReplySize) return std::nullopt;
  const bool v3 = std::memcmp(datagram.data(), kTagV3.data(), 4) == 0;
  const bool v4 = std::memcmp(datagram.data(), kTagV4.data(), 4) == 0;
  if ((!v3 && !v4) || datagram[4] != 1) return std::nullopt;
  FastLaneHeader h;
  h.version = v3 ? 3 : 4;
  h.kind = datagram[5];
  if (!is_kind(h.kind)) return std::nullopt;
  if (v4 && h.kind == 9) return std::nullopt;
  h.body_length = h.kind == 8 ? 12 : 10;
  const std::size_t expected =
      v4 ? kFastLaneV4Size : kFastLaneHeaderSize + h.body_length + kFastLaneTagSize;
  if (datagram.size() != expected) return std::nullopt;
  std::memcpy(h.session_id.data(), datagram.data() + 6, 16);
  std::memcpy(h.seq_bytes.data(), datagram.data() + 22, 8);
  for (int k = 7; k >= 0; --k) h.seq = (h.seq << 8) | h.seq_bytes[static_cast<std::size_t>(k)];
  h.stream = stream_of(h.kind);
  return h;
}

struct FastLaneCipher::Contexts {
  UniqueCipher gcm;
  UniqueCipher cbc;
  UniqueMac hmac;
  UniqueCipherContext gcm_open;
  UniqueCipherContext gcm_seal;
  UniqueCipherContext cbc_open;
  UniqueCipherContext cbc_seal;
  UniqueMacContext mac;
  // The key each GCM context was last keyed with: a datagram of the same session as the one
  // before sets only its nonce, sparing the key schedule and the GHASH table.
  std::array<std::uint8_t, 32> open_key{};
  std::array<std::uint8_t, 32> seal_key{};
  bool open_keyed = false;
  bool seal_keyed = false;

  ~Contexts() {
    OPENSSL_cleanse(open_key.data(), open_key.size());
    OPENSSL_cleanse(seal_key.data(), seal_key.size());
  }

  // Sets key (when it changed) and nonce on a GCM context bound to its direction.
  static bool gcm_rekey(EVP_CIPHER_CTX* c, bool encrypt, std::array<std::uint8_t, 32>& last,
                        bool& keyed, const FastLaneKeys& keys,
                        const std::array<std::uint8_t, 12>& nonce) {
    const bool same = keyed && std::memcmp(last.data(), keys.key.data(), last.size()) == 0;
    const unsigned char* key = same ? nullptr : keys.key.data();
    const int done = encrypt ? EVP_EncryptInit_ex2(c, nullptr, key, nonce.data(), nullptr)
                             : EVP_DecryptInit_ex2(c, nullptr, key, nonce.data(), nullptr);
    if (done != 1) {
      keyed = false;
      return false;
    }
    if (!same) std::memcpy(last.data(), keys.key.data(), last.size());
    keyed = true;
    return true;
  }

  // HMAC-SHA-256 of the concatenated parts.
  bool hmac_of(Bytes key, std::initializer_list<Bytes> parts, Digest& out) {
    if (EVP_MAC_init(mac.get(), key.data(), key.size(), nullptr) != 1) return false;
    for (const Bytes part : parts) {
      if (EVP_MAC_update(mac.get(), part.data(), part.size()) != 1) return false;
    }
    std::size_t written = 0;
    return EVP_MAC_final(mac.get(), out.data(), &written, out.size()) == 1 && written == out.size();
  }

  // The three version-4 derivations; every datagram and reply recomputes them.
  bool auth_key(const FastLaneKeys& keys, Digest& out) {
    return hmac_of(keys.key, {as_bytes(kFastLaneAuthLabel)}, out);
  }
  bool encryption_key(const FastLaneKeys& keys, Digest& out) {
    return hmac_of(keys.key, {as_bytes(kFastLaneEncryptionLabel)}, out);
  }
  bool cbc_iv(const FastLaneKeys& keys, const FastLaneHeader& h, Digest& out) {
    const std::array<std::uint8_t, 2> middle{
        0x00, static_cast<std::uint8_t>(h.stream == FastLaneStream::gamepad ? 1 : 0)};
    return hmac_of(keys.key, {as_bytes(kFastLaneIvLabel), keys.nonce_prefix, middle, h.seq_bytes},
                   out);
  }

  static Bytes as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  // Encrypts `plain` (possibly empty) under GCM with `aad`; writes ciphertext then the tag.
  bool gcm_encrypt(const FastLaneKeys& keys, const std::array<std::uint8_t, 12>& nonce, Bytes aad,
                   Bytes plain, std::uint8_t* out) {
    EVP_CIPHER_CTX* c = gcm_seal.get();
    return gcm_rekey(c, true, seal_key, seal_keyed, keys, nonce) &&
           gcm_seal_keyed(c, aad, plain, out);
  }
};

struct FastLaneSessionCipher::Contexts {
  UniqueCipherContext open;
  UniqueCipherContext seal;
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 4> nonce_prefix{};

  ~Contexts() { OPENSSL_cleanse(key.data(), key.size()); }

  FastLaneKeys keys() const { return {key, nonce_prefix}; }
};

FastLaneSessionCipher::FastLaneSessionCipher(std::unique_ptr<Contexts> contexts)
    : contexts_(std::move(contexts)) {}
FastLaneSessionCipher::FastLaneSessionCipher(FastLaneSessionCipher&&) noexcept = default;
FastLaneSessionCipher& FastLaneSessionCipher::operator=(FastLaneSessionCipher&&) noexcept = default;
FastLaneSessionCipher::~FastLaneSessionCipher() = default;

bool FastLaneSessionCipher::is_keyed_with(const FastLaneKeys& keys) const {
  return std::memcmp(contexts_->key.data(), keys.key.data(), contexts_->key.size()) == 0 &&
         std::memcmp(contexts_->nonce_prefix.data(), keys.nonce_prefix.data(),
                     contexts_->nonce_prefix.size()) == 0;
}

std::optional<FastLaneBody> FastLaneSessionCipher::open(const FastLaneHeader& header,
                                                        Bytes datagram) {
  const std::size_t n = header.body_length;
  if (header.version != 3 || datagram.size() != kFastLaneHeaderSize + n + kFastLaneTagSize) {
    return std::nullopt;
  }
  const auto nonce =
      gcm_nonce(contexts_->keys(), inbound_nonce_mark(header.stream), header.seq_bytes);
  EVP_CIPHER_CTX* ctx = contexts_->open.get();
  FastLaneBody body;
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      !gcm_open_keyed(ctx, datagram, n, body)) {
    return std::nullopt;
  }
  return body;
}

std::optional<FastLaneReply> FastLaneSessionCipher::reply(const FastLaneHeader& header) {
  if (header.version != 3) return std::nullopt;
  FastLaneReply out{};
  write_header(out.data(), reply_tag(header), header, false);
  const auto nonce =
      gcm_nonce(contexts_->keys(), reply_nonce_mark(header.stream), header.seq_bytes);
  EVP_CIPHER_CTX* ctx = contexts_->seal.get();
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      !gcm_seal_keyed(ctx, Bytes(out.data(), 29), {}, out.data() + 29)) {
    return std::nullopt;
  }
  return out;
}

FastLaneCipher::FastLaneCipher(std::unique_ptr<Contexts> contexts)
    : contexts_(std::move(contexts)) {}
FastLaneCipher::FastLaneCipher(FastLaneCipher&&) noexcept = default;
FastLaneCipher& FastLaneCipher::operator=(FastLaneCipher&&) noexcept = default;
FastLaneCipher::~FastLaneCipher() = default;

std::expected<FastLaneCipher, std::string> FastLaneCipher::create() {
  auto c = std::make_unique<Contexts>();
  c->gcm.reset(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  c->cbc.reset(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
  c->hmac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!c->gcm || !c->cbc || !c->hmac) {
    return std::unexpected(openssl_error_text("fetch fast lane algorithms"));
  }
  c->gcm_open.reset(EVP_CIPHER_CTX_new());
  c->gcm_seal.reset(EVP_CIPHER_CTX_new());
  c->cbc_open.reset(EVP_CIPHER_CTX_new());
  c->cbc_seal.reset(EVP_CIPHER_CTX_new());
  c->mac.reset(EVP_MAC_CTX_new(c->hmac.get()));
  if (!c->gcm_open || !c->gcm_seal || !c->cbc_open || !c->cbc_seal || !c->mac) {
    return std::unexpected(openssl_error_text("create fast lane contexts"));
  }
  // The algorithm is bound once; each datagram only sets its key and nonce.
  const bool bound =
      EVP_DecryptInit_ex2(c->gcm_open.get(), c->gcm.get(), nullptr, nullptr, nullptr) == 1 &&
      EVP_EncryptInit_ex2(c->gcm_seal.get(), c->gcm.get(), nullptr, nullptr, nullptr) == 1 &&
      EVP_DecryptInit_ex2(c->cbc_open.get(), c->cbc.get(), nullptr, nullptr, nullptr) == 1 &&
      EVP_EncryptInit_ex2(c->cbc_seal.get(), c->cbc.get(), nullptr, nullptr, nullptr) == 1;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (!bound || EVP_MAC_CTX_set_params(c->mac.get(), params) != 1) {
    return std::unexpected(openssl_error_text("set up fast lane contexts"));
  }
  EVP_CIPHER_CTX_set_padding(c->cbc_open.get(), 0);
  EVP_CIPHER_CTX_set_padding(c->cbc_seal.get(), 0);
  return FastLaneCipher(std::move(c));
}

std::optional<FastLaneBody> FastLaneCipher::open(const FastLaneHeader& header, Bytes datagram,
                                                 const FastLaneKeys& keys) {
  Contexts& c = *contexts_;
  FastLaneBody body;
  if (header.version == 3) {
    const std::size_t n = header.body_length;
    if (datagram.size() != kFastLaneHeaderSize + n + kFastLaneTagSize) return std::nullopt;
    const auto nonce = gcm_nonce(keys, inbound_nonce_mark(header.stream), header.seq_bytes);
    EVP_CIPHER_CTX* ctx = c.gcm_open.get();
    if (!Contexts::gcm_rekey(ctx, false, c.open_key, c.open_keyed, keys, nonce) ||
        !gcm_open_keyed(ctx, datagram, n, body)) {
      return std::nullopt;
    }
    return body;
  }

  if (datagram.size() != kFastLaneV4Size) return std::nullopt;
  Digest auth{};
  Digest expected{};
  if (!c.auth_key(keys, auth) || !c.hmac_of(auth, {datagram.first(46)}, expected)) {
    OPENSSL_cleanse(auth.data(), auth.size());
    return std::nullopt;
  }
  OPENSSL_cleanse(auth.data(), auth.size());
  if (CRYPTO_memcmp(expected.data(), datagram.data() + 46, kFastLaneTagSize) != 0) {
    return std::nullopt;
  }
  Digest key{};
  Digest iv{};
  std::array<std::uint8_t, 16> plain{};
  bool decrypted = c.encryption_key(keys, key) && c.cbc_iv(keys, header, iv);
  int length = 0;
  EVP_CIPHER_CTX* ctx = c.cbc_open.get();
  decrypted = decrypted && EVP_DecryptInit_ex2(ctx, nullptr, key.data(), iv.data(), nullptr) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (decrypted) EVP_CIPHER_CTX_set_padding(ctx, 0);
  decrypted = decrypted &&
              EVP_DecryptUpdate(ctx, plain.data(), &length, datagram.data() + kFastLaneHeaderSize,
                                16) == 1 &&
              length == 16;
  if (!decrypted) return std::nullopt;
  const std::uint8_t pad = plain[15];
  if (pad < 1 || pad > 16) return std::nullopt;
  for (std::size_t k = 16 - pad; k < 16; ++k) {
    if (plain[k] != pad) return std::nullopt;
  }
  const std::size_t size = 16u - pad;
  if (size != header.body_length) return std::nullopt;
  std::memcpy(body.bytes.data(), plain.data(), size);
  body.size = size;
  OPENSSL_cleanse(plain.data(), plain.size());
  return body;
}

std::optional<FastLaneReply> FastLaneCipher::reply(const FastLaneHeader& header,
                                                   const FastLaneKeys& keys) {
  Contexts& c = *contexts_;
  if (header.stream == FastLaneStream::touch && header.version != 3) return std::nullopt;
  FastLaneReply out{};
  write_header(out.data(), reply_tag(header), header, false);
  const Bytes reply_header(out.data(), 29);
  if (header.version == 3) {
    const auto nonce = gcm_nonce(keys, reply_nonce_mark(header.stream), header.seq_bytes);
    if (!c.gcm_encrypt(keys, nonce, reply_header, {}, out.data() + 29)) return std::nullopt;
    return out;
  }
  Digest auth{};
  Digest mac{};
  const bool made = c.auth_key(keys, auth) && c.hmac_of(auth, {reply_header}, mac);
  OPENSSL_cleanse(auth.data(), auth.size());
  if (!made) return std::nullopt;
  std::memcpy(out.data() + 29, mac.data(), kFastLaneTagSize);
  return out;
}

std::expected<FastLaneSessionCipher, std::string> FastLaneCipher::session_cipher(
    const FastLaneKeys& keys) {
  auto s = std::make_unique<FastLaneSessionCipher::Contexts>();
  std::memcpy(s->key.data(), keys.key.data(), s->key.size());
  std::memcpy(s->nonce_prefix.data(), keys.nonce_prefix.data(), s->nonce_prefix.size());
  s->open.reset(EVP_CIPHER_CTX_new());
  s->seal.reset(EVP_CIPHER_CTX_new());
  if (!s->open || !s->seal) {
    return std::unexpected(openssl_error_text("create fast lane session contexts"));
  }
  const EVP_CIPHER* gcm = contexts_->gcm.get();
  if (EVP_DecryptInit_ex2(s->open.get(), gcm, s->key.data(), nullptr, nullptr) != 1 ||
      EVP_EncryptInit_ex2(s->seal.get(), gcm, s->key.data(), nullptr, nullptr) != 1) {
    return std::unexpected(openssl_error_text("key fast lane session contexts"));
  }
  return FastLaneSessionCipher(std::move(s));
}

std::optional<SealedDatagram> FastLaneCipher::seal(std::uint8_t version, std::uint8_t kind,
                                                   const FastLaneSessionId& session_id,
                                                   std::uint64_t seq, Bytes body,
                                                   const FastLaneKeys& keys) {
  Contexts& c = *contexts_;
  if ((version != 3 && version != 4) || !is_kind(kind) || (version == 4 && kind == 9)) {
    return std::nullopt;
  }
  FastLaneHeader h;
  h.version = version;
  h.kind = kind;
  h.session_id = session_id;
  h.seq = seq;
  for (std::size_t k = 0; k < 8; ++k) h.seq_bytes[k] = static_cast<std::uint8_t>(seq >> (8 * k));
  h.stream = stream_of(kind);
  h.body_length = kind == 8 ? 12 : 10;
  if (body.size() != h.body_length) return std::nullopt;

  SealedDatagram out;
  write_header(out.bytes.data(), version == 3 ? kTagV3 : kTagV4, h, true);
  const Bytes aad(out.bytes.data(), kFastLaneHeaderSize);
  if (version == 3) {
    const auto nonce = gcm_nonce(keys, inbound_nonce_mark(h.stream), h.seq_bytes);
    if (!c.gcm_encrypt(keys, nonce, aad, body, out.bytes.data() + kFastLaneHeaderSize)) {
      return std::nullopt;
    }
    out.size = kFastLaneHeaderSize + body.size() + kFastLaneTagSize;
    return out;
  }
  std::array<std::uint8_t, 16> block{};
  std::memcpy(block.data(), body.data(), body.size());
  const auto pad = static_cast<std::uint8_t>(16 - body.size());
  for (std::size_t k = body.size(); k < 16; ++k) block[k] = pad;
  Digest key{};
  Digest iv{};
  Digest auth{};
  Digest mac{};
  int length = 0;
  EVP_CIPHER_CTX* ctx = c.cbc_seal.get();
  bool made = c.encryption_key(keys, key) && c.cbc_iv(keys, h, iv) &&
              EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.data(), nullptr) == 1;
  if (made) EVP_CIPHER_CTX_set_padding(ctx, 0);
  made = made &&
         EVP_EncryptUpdate(ctx, out.bytes.data() + kFastLaneHeaderSize, &length, block.data(),
                           16) == 1 &&
         length == 16 && c.auth_key(keys, auth) &&
         c.hmac_of(auth, {Bytes(out.bytes.data(), 46)}, mac);
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(auth.data(), auth.size());
  if (!made) return std::nullopt;
  std::memcpy(out.bytes.data() + 46, mac.data(), kFastLaneTagSize);
  out.size = kFastLaneV4Size;
  return out;
}

}  // namespace tessarix::transport_security

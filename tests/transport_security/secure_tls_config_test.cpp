// Tests of the secure listener's TLS configuration: real OpenSSL handshakes between it and an
// OpenSSL client over an in-memory BIO pair (no socket), its ALPN choice, and the identities it
// refuses to serve.
#include "transport_security/secure_tls_config.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <initializer_list>
#include <vector>

#include "transport_security/identity_folder.h"
#include "transport_security/openssl_handles.h"

namespace tessarix::transport_security {
namespace {

using testing::contents_of;
using testing::IdentityFolderTest;
using testing::put_file;
namespace fs = std::filesystem;

struct ClientSettings {
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  std::vector<std::string> alpn;
};

struct HandshakeOutcome {
  bool client_done = false;
  bool server_done = false;
  int version = 0;
  std::string alpn;
  std::string presented_certificate_der;
  int certificate_requests = 0;
};

int g_certificate_requests = 0;

int count_certificate_request(SSL* /*ssl*/, X509** /*certificate*/, EVP_PKEY** /*key*/) {
  ++g_certificate_requests;
  return 0;  // no client certificate to offer
}

std::string alpn_wire(const std::vector<std::string>& protocols) {
  std::string wire;
  for (const std::string& protocol : protocols) {
    wire += static_cast<char>(protocol.size());
    wire += protocol;
  }
  return wire;
}

// One handshake step; false once the side has failed for good.
bool step(SSL& ssl, bool& done) {
  if (done) return true;
  const int result = SSL_do_handshake(&ssl);
  if (result == 1) {
    done = true;
    return true;
  }
  const int error = SSL_get_error(&ssl, result);
  return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

HandshakeOutcome run_handshake(boost::asio::ssl::context& server_context,
                               const ClientSettings& settings) {
  HandshakeOutcome outcome;
  UniqueSslContext client_context(SSL_CTX_new(TLS_client_method()));
  EXPECT_NE(client_context, nullptr);
  if (!client_context) return outcome;
  // TLS 1.1 needs security level 0 in OpenSSL 3; without it the client would refuse itself before
  // the server is ever asked.
  SSL_CTX_set_security_level(client_context.get(), 0);
  SSL_CTX_set_cipher_list(client_context.get(), "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(client_context.get(), settings.min_version);
  SSL_CTX_set_max_proto_version(client_context.get(), settings.max_version);
  SSL_CTX_set_verify(client_context.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_client_cert_cb(client_context.get(), count_certificate_request);
  if (!settings.alpn.empty()) {
    const std::string wire = alpn_wire(settings.alpn);
    EXPECT_EQ(SSL_CTX_set_alpn_protos(client_context.get(),
                                      reinterpret_cast<const unsigned char*>(wire.data()),
                                      static_cast<unsigned int>(wire.size())),
              0);
  }

  UniqueSsl client(SSL_new(client_context.get()));
  UniqueSsl server(SSL_new(server_context.native_handle()));
  EXPECT_TRUE(client && server);
  if (!client || !server) return outcome;
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  EXPECT_EQ(BIO_new_bio_pair(&client_end, 0, &server_end, 0), 1);
  SSL_set_bio(client.get(), client_end, client_end);
  SSL_set_bio(server.get(), server_end, server_end);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());

  g_certificate_requests = 0;
  bool client_alive = true;
  bool server_alive = true;
  // A TLS 1.2 handshake takes two round trips; the bound only stops a broken peer from looping.
  for (int round = 0; round < 16 && (client_alive || server_alive); ++round) {
    if (client_alive) client_alive = step(*client, outcome.client_done);
    if (server_alive) server_alive = step(*server, outcome.server_done);
    if (outcome.client_done && outcome.server_done) break;
  }
  ERR_clear_error();
  outcome.certificate_requests = g_certificate_requests;
  if (!outcome.client_done || !outcome.server_done) return outcome;

  outcome.version = SSL_version(client.get());
  const unsigned char* selected = nullptr;
  unsigned int selected_length = 0;
  SSL_get0_alpn_selected(client.get(), &selected, &selected_length);
  if (selected != nullptr) {
    outcome.alpn.assign(reinterpret_cast<const char*>(selected), selected_length);
  }
  const UniqueX509 peer(SSL_get1_peer_certificate(client.get()));
  if (peer) outcome.presented_certificate_der = certificate_to_der(*peer);
  return outcome;
}

class SecureTlsConfigTest : public IdentityFolderTest {
 protected:
  void SetUp() override {
    IdentityFolderTest::SetUp();
    auto loaded = load_transport_identity(folder_);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    identity_ = *loaded;
  }

  boost::asio::ssl::context server_context() {
    auto built = build_secure_tls_config(*identity_);
    EXPECT_TRUE(built.has_value()) << built.error();
    if (!built) return boost::asio::ssl::context(boost::asio::ssl::context::tls_server);
    return std::move(*built);
  }

  std::shared_ptr<const TransportIdentity> identity_;
};

TEST_F(SecureTlsConfigTest, ServesTheIdentityOverTls13WithoutAskingForAClientCertificate) {
  auto context = server_context();
  const HandshakeOutcome outcome = run_handshake(context, {});
  ASSERT_TRUE(outcome.client_done && outcome.server_done);
  EXPECT_EQ(outcome.version, TLS1_3_VERSION);
  EXPECT_EQ(outcome.presented_certificate_der, identity_->certificate_der());
  EXPECT_EQ(certificate_fingerprint(outcome.presented_certificate_der), identity_->fingerprint());
  EXPECT_EQ(outcome.certificate_requests, 0);
}

TEST_F(SecureTlsConfigTest, AcceptsExactlyTls12AndTls13) {
  const struct {
    const char* name;
    int client_min;
    int client_max;
    bool accepted;
  } cases[] = {
      {"TLS 1.2 only", TLS1_2_VERSION, TLS1_2_VERSION, true},
      {"TLS 1.3 only", TLS1_3_VERSION, TLS1_3_VERSION, true},
      {"TLS 1.1 only", TLS1_1_VERSION, TLS1_1_VERSION, false},
      {"TLS 1.0 only", TLS1_VERSION, TLS1_VERSION, false},
  };
  auto context = server_context();
  // OpenSSL's default security level already keeps TLS 1.1 out; a system configuration may lower
  // it, and the versions must hold then too.
  for (const int security_level : {SSL_CTX_get_security_level(context.native_handle()), 0}) {
    SSL_CTX_set_security_level(context.native_handle(), security_level);
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} at security level {}", c.name, security_level));
      const HandshakeOutcome outcome = run_handshake(context, {c.client_min, c.client_max, {}});
      EXPECT_EQ(outcome.server_done, c.accepted);
      EXPECT_EQ(outcome.client_done, c.accepted);
      if (c.accepted) {
        EXPECT_EQ(outcome.version, c.client_max);
        EXPECT_EQ(outcome.certificate_requests, 0);
      }
    }
  }
}

TEST_F(SecureTlsConfigTest, PrefersH2OverHttp11OverAlpn) {
  const struct {
    std::vector<std::string> offered;
    bool accepted;
    std::string selected;
  } cases[] = {
      {{"h2", "http/1.1"}, true, "h2"},
      {{"http/1.1"}, true, "http/1.1"},            // how a websocket client asks
      {{"spdy/3", "http/1.1", "h2"}, true, "h2"},  // our order, not the client's
      {{}, true, ""},                              // no ALPN at all: served, nothing selected
      {{"h2"}, true, "h2"},
      {{"spdy/3"}, false, ""},
  };
  auto context = server_context();
  for (const auto& c : cases) {
    SCOPED_TRACE(alpn_wire(c.offered));
    const HandshakeOutcome outcome =
        run_handshake(context, {TLS1_2_VERSION, TLS1_3_VERSION, c.offered});
    EXPECT_EQ(outcome.server_done && outcome.client_done, c.accepted);
    EXPECT_EQ(outcome.alpn, c.selected);
  }
}

TEST(ChooseApplicationProtocol, PicksOursFromWellFormedOffersOnly) {
  const struct {
    std::string_view wire;
    std::optional<std::string_view> chosen;
  } cases[] = {
      {"\x08http/1.1\x02h2", "h2"},
      {"\x08http/1.1", "http/1.1"},
      {"\x02h2", "h2"},
      {"\x06spdy/3", std::nullopt},
      {"", std::nullopt},
      {"\x07http/1.", std::nullopt},                             // a prefix is not the protocol
      {"\x09http/1.1x", std::nullopt},                           // nor a longer name
      {"\x08http/1.1\x05h2", std::nullopt},                      // length runs past the end
      {std::string_view("\x08http/1.1\x00", 10), std::nullopt},  // empty name
  };
  for (const auto& c : cases) {
    const std::span bytes(reinterpret_cast<const unsigned char*>(c.wire.data()), c.wire.size());
    EXPECT_EQ(choose_application_protocol(bytes), c.chosen) << "offer of " << c.wire.size();
  }
}

TEST_F(SecureTlsConfigTest, AcceptsAKeyStoredInTheTraditionalEcEncoding) {
  const auto key_bytes = identity_->private_key_der().bytes();
  const unsigned char* cursor = key_bytes.data();
  const UniqueKey key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(key_bytes.size())));
  ASSERT_NE(key, nullptr);
  unsigned char* sec1 = nullptr;
  const int sec1_length = i2d_PrivateKey(key.get(), &sec1);
  ASSERT_GT(sec1_length, 0);
  const SecretBytes sec1_key(
      std::span<const unsigned char>(sec1, static_cast<std::size_t>(sec1_length)));
  OPENSSL_clear_free(sec1, static_cast<std::size_t>(sec1_length));
  ASSERT_FALSE(sec1_key.view() == identity_->private_key_der().view());

  const auto built =
      build_secure_tls_config(TransportIdentity(identity_->certificate_der(), sec1_key));
  EXPECT_TRUE(built.has_value()) << built.error();
}

// A pair on disk whose bytes do not make a usable identity loads (the load does not parse), and
// the configuration is where it is refused.
TEST_F(SecureTlsConfigTest, RefusesIdentitiesThatDoNotParseOrDoNotBelongTogether) {
  const std::string certificate = identity_->certificate_der();
  const SecretBytes key = identity_->private_key_der();

  const fs::path other_folder = root_ / "other";
  const auto other = load_transport_identity(other_folder);
  ASSERT_TRUE(other.has_value()) << other.error();

  const struct {
    const char* name;
    std::string certificate_der;
    SecretBytes private_key_der;
  } cases[] = {
      {"garbled certificate", "not a certificate", key},
      {"truncated certificate", certificate.substr(0, certificate.size() / 2), key},
      {"certificate with trailing bytes", certificate + "x", key},
      {"garbled key", certificate, SecretBytes::adopt(std::string("not a key"))},
      {"key of another identity", certificate, (*other)->private_key_der()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built =
        build_secure_tls_config(TransportIdentity(c.certificate_der, c.private_key_der));
    ASSERT_FALSE(built.has_value());
    EXPECT_FALSE(built.error().empty());
  }

  // The same through the files: garbling the certificate on disk is not the load's concern.
  put_file(folder_ / "transport-identity.der", "not a certificate");
  const auto garbled = load_transport_identity(folder_);
  ASSERT_TRUE(garbled.has_value()) << garbled.error();
  EXPECT_EQ((*garbled)->fingerprint(), certificate_fingerprint("not a certificate"));
  EXPECT_FALSE(build_secure_tls_config(**garbled).has_value());
  EXPECT_EQ(contents_of(folder_ / "transport-identity-key.der"), key.view());
}

}  // namespace
}  // namespace tessarix::transport_security

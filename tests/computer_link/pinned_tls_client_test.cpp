// The pinned TLS client (and the plain client of pairing's first look) against real peers on
// loopback: openssl s_server (-WWW) and the small
// python3 servers of pinned_tls_peer.py, with throw-away keys and certificates that each test
// suite makes with the openssl command (expired ones, ones for another name) or with the desktop's
// own identity generator. Fingerprints are read back with the openssl command, not our code.
#include "computer_link/pinned_tls_client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "computer_link/pinned_tls_context.h"
#include "computer_link/plain_http_client.h"
#include "peer_programs.h"
#include "platform/spawned_process.h"
#include "test_files.h"
#include "transport_security/self_signed_certificate.h"
#include "transport_security/transport_identity.h"

namespace tessarix::computer_link::pinned_tls_client_test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::SpawnedProcess;
using testing_support::TempFolder;
namespace fs = std::filesystem;

constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kPython = "/usr/bin/python3";
constexpr std::string_view kPage = "a page served by s_server\n";

// ---- programs

// The command run in `folder`, where the certificates, the throw-away CA database and the served
// page live, so every path handed to it is relative.
std::vector<std::string> in_folder(const fs::path& folder, std::vector<std::string> argv) {
  std::vector<std::string> shell = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string()};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return shell;
}

// The program run in `folder`, its output thrown away; -1 when it cannot be started.
int run_quietly(std::vector<std::string> argv, const fs::path& folder) {
  return testing_peers::run_quietly(in_folder(folder, std::move(argv)));
}

// "sha256 Fingerprint=AB:CD:..." from the openssl command, as 64 lower-case digits.
std::string openssl_fingerprint(const fs::path& folder, const std::string& certificate,
                                const std::string& form) {
  const fs::path out = folder / (certificate + ".fingerprint");
  run_quietly({kOpenssl, "x509", "-inform", form, "-in", certificate, "-noout", "-fingerprint",
               "-sha256", "-out", out.string()},
              folder);
  const std::string line = testing_support::contents_of(out);
  std::string digits;
  const auto equals = line.find('=');
  if (equals == std::string::npos) return digits;
  for (const char c : line.substr(equals + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return digits;
}

// ---- throw-away certificates

enum class CertificateKind { ec_expired, rsa_wrong_name, desktop_identity };

std::string kind_name(CertificateKind kind) {
  switch (kind) {
    case CertificateKind::ec_expired:
      return "ec_expired";
    case CertificateKind::rsa_wrong_name:
      return "rsa_wrong_name";
    case CertificateKind::desktop_identity:
      return "desktop_identity";
  }
  return "unknown";
}

struct Certificate {
  // Files in the certificates' folder: as s_server reads them, in `form`, and as PEM for python.
  std::string certificate;
  std::string key;
  std::string form;
  std::string pem_certificate;
  std::string pem_key;
  std::string fingerprint;
};

constexpr std::string_view kThrowAwayCa =
    "[ca]\ndefault_ca = throwaway\n"
    "[throwaway]\ndir = ./ca\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\n"
    "serial = $dir/serial\ndefault_md = sha256\npolicy = anything\nunique_subject = no\n"
    "[anything]\ncommonName = supplied\n";

// Valid from 2000 to 2001 only, for a name nobody connects to: signed by itself through a
// throw-away CA database, since `openssl req -x509` cannot date a certificate in the past.
bool make_expired(const fs::path& folder) {
  fs::create_directories(folder / "ca");
  testing_support::put_file(folder / "ca" / "index.txt", "");
  testing_support::put_file(folder / "ca" / "serial", "01\n");
  testing_support::put_file(folder / "ca.cnf", kThrowAwayCa);
  return run_quietly({kOpenssl, "req", "-new", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ec_expired.key", "-out",
                      "ec_expired.csr", "-subj", "/CN=expired.example"},
                     folder) == 0 &&
         run_quietly({kOpenssl, "ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile",
                      "ec_expired.key", "-in", "ec_expired.csr", "-out", "ec_expired.pem",
                      "-startdate", "20000101000000Z", "-enddate", "20010101000000Z", "-notext"},
                     folder) == 0;
}

bool make_wrong_name(const fs::path& folder) {
  return run_quietly({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                      "rsa_wrong_name.key", "-out", "rsa_wrong_name.pem", "-days", "30", "-subj",
                      "/CN=wrong.example", "-addext", "subjectAltName=DNS:wrong.example"},
                     folder) == 0;
}

// The desktop's own kind of identity, in the DER files it keeps, and as PEM for python.
bool make_desktop_identity(const fs::path& folder) {
  const auto material = transport_security::generate_identity_material();
  if (!material) return false;
  testing_support::put_file(folder / "desktop_identity.der", material->certificate_der);
  const auto key = material->private_key_der.bytes();
  testing_support::put_file(
      folder / "desktop_identity.key",
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return run_quietly({kOpenssl, "x509", "-inform", "DER", "-in", "desktop_identity.der", "-out",
                      "desktop_identity.crt"},
                     folder) == 0 &&
         run_quietly({kOpenssl, "pkey", "-inform", "DER", "-in", "desktop_identity.key", "-out",
                      "desktop_identity.pem.key"},
                     folder) == 0;
}

constexpr CertificateKind kAllKinds[] = {CertificateKind::ec_expired,
                                         CertificateKind::rsa_wrong_name,
                                         CertificateKind::desktop_identity};

std::optional<Certificate> make_certificate(CertificateKind kind, const fs::path& folder) {
  const std::string name = kind_name(kind);
  switch (kind) {
    case CertificateKind::ec_expired:
      if (!make_expired(folder)) return std::nullopt;
      break;
    case CertificateKind::rsa_wrong_name:
      if (!make_wrong_name(folder)) return std::nullopt;
      break;
    case CertificateKind::desktop_identity:
      if (!make_desktop_identity(folder)) return std::nullopt;
      return Certificate{
          name + ".der", name + ".key",     "DER",
          name + ".crt", name + ".pem.key", openssl_fingerprint(folder, name + ".der", "DER")};
  }
  return Certificate{name + ".pem", name + ".key",
                     "PEM",         name + ".pem",
                     name + ".key", openssl_fingerprint(folder, name + ".pem", "PEM")};
}

class Certificates {
 public:
  Certificates() {
    for (const auto kind : kAllKinds) {
      certificates_.emplace_back(kind,
                                 make_certificate(kind, folder_.path()).value_or(Certificate{}));
    }
    testing_support::put_file(folder_.path() / "page.txt", kPage);
  }

  const Certificate& operator[](CertificateKind kind) const {
    return std::find_if(certificates_.begin(), certificates_.end(),
                        [&](const auto& entry) { return entry.first == kind; })
        ->second;
  }
  fs::path path_of(const std::string& file) const { return folder_.path() / file; }
  const fs::path& folder() const { return folder_.path(); }

 private:
  TempFolder folder_{"pinned-tls"};
  std::vector<std::pair<CertificateKind, Certificate>> certificates_;
};

// ---- peers

struct Peer {
  SpawnedProcess process;
  std::uint16_t port;
};

using testing_peers::port_after;

// s_server in the certificates' folder, serving its files to GET requests (-WWW). Without DHE it
// prints no parameter notice, so its first line is the one that names the port.
std::optional<Peer> start_s_server(const Certificates& certificates, const Certificate& certificate,
                                   std::vector<std::string> protocol_flags) {
  std::vector<std::string> argv = {kOpenssl,      "s_server", "-accept",
                                   "127.0.0.1:0", "-WWW",     "-no_dhe"};
  for (const auto& [flag, value] : {std::pair{"-cert", certificate.certificate},
                                    {"-certform", certificate.form},
                                    {"-key", certificate.key},
                                    {"-keyform", certificate.form}}) {
    argv.insert(argv.end(), {flag, value});
  }
  argv.insert(argv.end(), protocol_flags.begin(), protocol_flags.end());
  auto process = SpawnedProcess::start(in_folder(certificates.folder(), std::move(argv)));
  if (!process) return std::nullopt;
  const auto port = port_after(process->first_line(), ":");
  if (!port) return std::nullopt;
  return Peer{std::move(*process), *port};
}

std::optional<Peer> start_python_peer(std::string mode, std::string host,
                                      const Certificates& certificates,
                                      const Certificate& certificate) {
  auto process =
      SpawnedProcess::start({kPython, TESSARIX_PINNED_TLS_PEER, std::move(mode), std::move(host),
                             certificates.path_of(certificate.pem_certificate).string(),
                             certificates.path_of(certificate.pem_key).string()});
  if (!process) return std::nullopt;
  const auto port = port_after(process->first_line(), "PORT ");
  if (!port) return std::nullopt;
  return Peer{std::move(*process), *port};
}

// ---- the client on a real io_context

using Result = std::expected<HttpAnswer, HttpRequestError>;

Result send_request(const PinnedHttpsClient& client, HttpRequest request) {
  boost::asio::io_context io;
  std::optional<Result> result;
  boost::asio::co_spawn(io, client.send(std::move(request)),
                        [&](std::exception_ptr error, Result answer) {
                          if (error) std::rethrow_exception(error);
                          result = std::move(answer);
                        });
  io.run();
  if (!result) throw std::logic_error("the request never finished");
  return std::move(*result);
}

PinnedHttpsClient client_for(std::string_view fingerprint,
                             std::chrono::milliseconds limit = kPinnedRequestTimeLimit) {
  auto client = build_pinned_https_client(fingerprint, limit);
  if (!client) throw std::logic_error(client.error());
  return std::move(*client);
}

HttpRequest request_of(std::string method, std::string host, std::uint16_t port, std::string target,
                       std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.host = std::move(host);
  request.port = port;
  request.target = std::move(target);
  request.body = std::move(body);
  return request;
}

HttpRequest get(std::string host, std::uint16_t port, std::string target) {
  return request_of("GET", std::move(host), port, std::move(target));
}

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class PinnedTlsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new Certificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void SetUp() override {
    for (const auto kind : kAllKinds) {
      ASSERT_EQ(certificate(kind).fingerprint.size(), 64u) << "cannot make " << kind_name(kind);
    }
  }
  static const Certificates& certificates() { return *certificates_; }
  static const Certificate& certificate(CertificateKind kind) { return (*certificates_)[kind]; }

 private:
  static inline Certificates* certificates_ = nullptr;
};

// ---- the verifier alone

TEST(FingerprintVerifier, AcceptsOnlyTheExactLowerCaseFingerprint) {
  // SHA-256("abc"); the verifier hashes whatever bytes the peer sent as its certificate.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::string pin;
    bool accepted;
  };
  const Case cases[] = {
      {abc, true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", false},
      {abc.substr(0, 63) + "c", false},
      {abc.substr(0, 12), false},
      {abc + "0", false},
      {" " + abc, false},
      {"", false},
  };
  for (const auto& [pin, accepted] : cases) {
    EXPECT_EQ(FingerprintVerifier(pin).accepts("abc"), accepted) << pin;
  }
}

TEST(FingerprintVerifier, UsesTheDesktopIdentitysFingerprint) {
  const auto material = transport_security::generate_identity_material();
  ASSERT_TRUE(material) << material.error();
  const transport_security::TransportIdentity identity(material->certificate_der,
                                                       material->private_key_der);
  EXPECT_TRUE(FingerprintVerifier(identity.fingerprint()).accepts(material->certificate_der));
  EXPECT_FALSE(
      FingerprintVerifier(upper_case(identity.fingerprint())).accepts(material->certificate_der));
}

TEST(PinnedHttpsClientBuild, TakesAnyPinAndAPositiveTimeLimit) {
  const auto client = build_pinned_https_client("not even hexadecimal");
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->time_limit(), 6s);
  EXPECT_EQ(client->config().verifier().expected(), "not even hexadecimal");
  EXPECT_FALSE(build_pinned_https_client("00", 0ms));
  EXPECT_FALSE(build_pinned_https_client("00", -1ms));
}

// ---- accepted: the pinned certificate whatever its names, dates, key or protocol version

struct AcceptedCase {
  const char* name;
  CertificateKind kind;
  const char* protocol;
};

class PinnedServerAccepted : public PinnedTlsTest,
                             public testing::WithParamInterface<AcceptedCase> {};

TEST_P(PinnedServerAccepted, FetchesThePageOverTheOnlyVersionTheServerSpeaks) {
  const auto& certificate_used = certificate(GetParam().kind);
  auto peer = start_s_server(certificates(), certificate_used, {GetParam().protocol});
  ASSERT_TRUE(peer);
  const auto result = send_request(client_for(certificate_used.fingerprint),
                                   get("127.0.0.1", peer->port, "/page.txt"));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->status, 200u);
  EXPECT_EQ(result->body, kPage);
}

INSTANTIATE_TEST_SUITE_P(
    PinnedCertificates, PinnedServerAccepted,
    testing::Values(
        AcceptedCase{"expired_ec_tls12", CertificateKind::ec_expired, "-tls1_2"},
        AcceptedCase{"expired_ec_tls13", CertificateKind::ec_expired, "-tls1_3"},
        AcceptedCase{"wrong_name_rsa_tls12", CertificateKind::rsa_wrong_name, "-tls1_2"},
        AcceptedCase{"wrong_name_rsa_tls13", CertificateKind::rsa_wrong_name, "-tls1_3"},
        AcceptedCase{"desktop_identity_tls12", CertificateKind::desktop_identity, "-tls1_2"},
        AcceptedCase{"desktop_identity_tls13", CertificateKind::desktop_identity, "-tls1_3"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// ---- refused: any other pin, before a single byte of the request

TEST_F(PinnedTlsTest, EveryOtherPinFailsTheHandshakeAndSendsNothing) {
  const auto& served = certificate(CertificateKind::ec_expired);
  auto peer = start_python_peer("echo", "127.0.0.1", certificates(), served);
  ASSERT_TRUE(peer);
  std::string one_digit_off = served.fingerprint;
  one_digit_off.back() = one_digit_off.back() == '0' ? '1' : '0';
  const std::string pins[] = {
      upper_case(served.fingerprint),
      certificate(CertificateKind::rsa_wrong_name).fingerprint,
      one_digit_off,
      "",
  };
  for (const auto& pin : pins) {
    const auto result = send_request(
        client_for(pin),
        request_of("POST", "127.0.0.1", peer->port, "/pair/confirm", "{\"pin\":\"123456\"}"));
    ASSERT_FALSE(result) << pin;
    EXPECT_EQ(result.error().failure, HttpFailure::fingerprint_changed) << pin;
    EXPECT_EQ(result.error().text, "Tessarix certificate fingerprint changed") << pin;
  }
  const auto seen =
      send_request(client_for(served.fingerprint), get("127.0.0.1", peer->port, "/seen"));
  ASSERT_TRUE(seen) << seen.error().text;
  EXPECT_EQ(seen->body, "");
}

// The link's websocket makes its own stream from the configuration; it must see the same refusal,
// in the same words, as its error's message.
TEST_F(PinnedTlsTest, StreamOfItsOwnReportsTheRefusalAsItsErrorMessage) {
  const auto& served = certificate(CertificateKind::rsa_wrong_name);
  auto peer = start_python_peer("echo", "127.0.0.1", certificates(), served);
  ASSERT_TRUE(peer);
  struct Case {
    std::string pin;
    std::string message;  // empty: the handshake succeeds
  };
  const Case cases[] = {
      {served.fingerprint, ""},
      {certificate(CertificateKind::ec_expired).fingerprint, std::string(kFingerprintChanged)},
  };
  for (const auto& [pin, message] : cases) {
    const auto config = pinned_tls_client_config(pin);
    ASSERT_TRUE(config) << config.error();
    boost::asio::io_context io;
    auto tls = pinned_asio_context(*config);
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, tls);
    boost::system::error_code error;
    stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), peer->port}, error);
    ASSERT_FALSE(error) << error.message();
    stream.handshake(boost::asio::ssl::stream_base::client, error);
    EXPECT_EQ(error ? error.message() : std::string(), message) << pin;
  }
}

TEST_F(PinnedTlsTest, ServerOfferingOnlyTls11FailsTheHandshake) {
  const auto& served = certificate(CertificateKind::ec_expired);
  auto peer = start_s_server(certificates(), served, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  ASSERT_TRUE(peer);
  const auto result =
      send_request(client_for(served.fingerprint), get("127.0.0.1", peer->port, "/page.txt"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure, HttpFailure::tls_failed);
  EXPECT_EQ(result.error().text, "TLS handshake with 127.0.0.1:" + std::to_string(peer->port) +
                                     " failed: it offers neither TLS 1.2 nor TLS 1.3");
}

// ---- the HTTP exchange

struct AddressCase {
  const char* name;
  const char* listen;
  const char* host;
  const char* authority;  // the Host header without the port
};

class PinnedRequestAddresses : public PinnedTlsTest,
                               public testing::WithParamInterface<AddressCase> {};

TEST_P(PinnedRequestAddresses, PostCarriesItsHeadersAndBodyAsGiven) {
  const auto& served = certificate(CertificateKind::desktop_identity);
  auto peer = start_python_peer("echo", GetParam().listen, certificates(), served);
  ASSERT_TRUE(peer);
  const std::string body =
      R"({"name":"Office","pin":"012345","platform":"computer","requestId":"r","sessionId":"s"})";
  auto request = request_of("POST", GetParam().host, peer->port, "/pair/confirm", body);
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0ken"}};
  const auto result = send_request(client_for(served.fingerprint), std::move(request));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->status, 200u);
  const std::string host_line =
      "host: " + std::string(GetParam().authority) + ":" + std::to_string(peer->port) + "\n";
  EXPECT_THAT(result->body, testing::StartsWith("POST /pair/confirm\n" + host_line));
  EXPECT_THAT(result->body, HasSubstr("content-type: application/json\n"));
  EXPECT_THAT(result->body, HasSubstr("authorization: Bearer t0ken\n"));
  EXPECT_THAT(result->body, HasSubstr("content-length: " + std::to_string(body.size()) + "\n"));
  EXPECT_THAT(result->body, testing::EndsWith("\n\n" + body));
  EXPECT_EQ(result->header("CONTENT-length"), std::to_string(result->body.size()));
}

INSTANTIATE_TEST_SUITE_P(PinnedHosts, PinnedRequestAddresses,
                         testing::Values(AddressCase{"ipv4", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
                                         AddressCase{"ipv6_in_brackets", "::1", "[::1]", "[::1]"},
                                         AddressCase{"ipv6_bare", "::1", "::1", "[::1]"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(PinnedTlsTest, RedirectIsAnsweredAsItIsAndNotFollowed) {
  const auto& served = certificate(CertificateKind::rsa_wrong_name);
  auto peer = start_python_peer("echo", "127.0.0.1", certificates(), served);
  ASSERT_TRUE(peer);
  const auto client = client_for(served.fingerprint);
  const auto result =
      send_request(client, request_of("POST", "127.0.0.1", peer->port, "/redirect"));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->status, 302u);
  EXPECT_EQ(result->header("location"), "/elsewhere");
  const auto seen = send_request(client, get("127.0.0.1", peer->port, "/seen"));
  ASSERT_TRUE(seen) << seen.error().text;
  EXPECT_EQ(seen->body, "/redirect\n");
}

TEST_F(PinnedTlsTest, AnswerLargerThanTheLimitIsRefused) {
  const auto& served = certificate(CertificateKind::ec_expired);
  auto peer = start_python_peer("echo", "127.0.0.1", certificates(), served);
  ASSERT_TRUE(peer);
  const auto result =
      send_request(client_for(served.fingerprint), get("127.0.0.1", peer->port, "/large"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure, HttpFailure::exchange_failed);
  EXPECT_EQ(result.error().text, "the answer from 127.0.0.1:" + std::to_string(peer->port) +
                                     " is larger than 1048576 bytes");
}

// ---- peers that are not what the client expects

TEST_F(PinnedTlsTest, PlainHttpServerIsAClearTlsError) {
  const auto& served = certificate(CertificateKind::ec_expired);
  auto peer = start_python_peer("plain", "127.0.0.1", certificates(), served);
  ASSERT_TRUE(peer);
  const auto result =
      send_request(client_for(served.fingerprint), get("127.0.0.1", peer->port, "/seen"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure, HttpFailure::tls_failed);
  EXPECT_EQ(result.error().text, "127.0.0.1:" + std::to_string(peer->port) +
                                     " does not speak TLS: its answer is not a TLS record");
}

std::uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

int loopback_listener(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, backlog);
  return fd;
}

TEST_F(PinnedTlsTest, NoListenerIsUnreachable) {
  const int fd = loopback_listener(1);
  const std::uint16_t port = port_of(fd);
  ::close(fd);
  const auto result = send_request(client_for(certificate(CertificateKind::ec_expired).fingerprint),
                                   get("127.0.0.1", port, "/"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure, HttpFailure::unreachable);
  EXPECT_EQ(result.error().text,
            "could not connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(PinnedHttpsClientAddresses, AnythingButAnIpAddressIsRefusedWithoutConnecting) {
  const auto client = client_for(std::string(64, '0'));
  for (const char* host : {"computer.local", "192.168.1.20:4177", "[192.168.1.20]x", "", "[]"}) {
    const auto result = send_request(client, get(host, 4180, "/"));
    ASSERT_FALSE(result) << host;
    EXPECT_EQ(result.error().failure, HttpFailure::unreachable) << host;
    EXPECT_EQ(result.error().text, "not an IP address: " + std::string(host));
  }
}

// ---- time limits: connecting, the handshake and the answer all share the one deadline

enum class Stall { connect, handshake, answer };

struct StallCase {
  const char* name;
  Stall stall;
};

class PinnedTimeLimit : public PinnedTlsTest, public testing::WithParamInterface<StallCase> {};

TEST_P(PinnedTimeLimit, StalledPeerFailsOnceTheLimitHasPassed) {
  const auto& served = certificate(CertificateKind::ec_expired);
  std::optional<Peer> peer;
  int listener = -1;
  int queued = -1;
  std::uint16_t port = 0;
  switch (GetParam().stall) {
    case Stall::connect: {
      // A listener whose one-place queue is taken: the kernel drops every further SYN, so the
      // client's connect neither succeeds nor fails.
      listener = loopback_listener(0);
      port = port_of(listener);
      queued = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      break;
    }
    case Stall::handshake:
      peer = start_python_peer("mute", "127.0.0.1", certificates(), served);
      break;
    case Stall::answer:
      peer = start_python_peer("silent", "127.0.0.1", certificates(), served);
      break;
  }
  if (peer) port = peer->port;
  ASSERT_NE(port, 0);

  constexpr auto limit = 400ms;
  const auto started = std::chrono::steady_clock::now();
  const auto result =
      send_request(client_for(served.fingerprint, limit), get("127.0.0.1", port, "/pair/confirm"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (queued >= 0) ::close(queued);
  if (listener >= 0) ::close(listener);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure, HttpFailure::timed_out);
  EXPECT_EQ(result.error().text,
            "no answer from 127.0.0.1:" + std::to_string(port) + " within 400 ms");
  EXPECT_GE(elapsed, limit);
  EXPECT_LT(elapsed, limit + 3s);
}

INSTANTIATE_TEST_SUITE_P(PinnedStalls, PinnedTimeLimit,
                         testing::Values(StallCase{"connect", Stall::connect},
                                         StallCase{"handshake", Stall::handshake},
                                         StallCase{"answer", Stall::answer}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// ---- the plain client of pairing's first look, against the same peers

using PlainHttpTest = PinnedTlsTest;

Result send_plain(std::chrono::milliseconds limit, HttpRequest request) {
  boost::asio::io_context io;
  std::optional<Result> result;
  boost::asio::co_spawn(io, send_plain_http_request(std::move(request), limit),
                        [&](std::exception_ptr error, Result answer) {
                          if (error) std::rethrow_exception(error);
                          result = std::move(answer);
                        });
  io.run();
  if (!result) throw std::logic_error("the request never finished");
  return std::move(*result);
}

TEST_F(PlainHttpTest, AnswersAsSentAndNeverFollowsARedirect) {
  auto peer = start_python_peer("plain", "127.0.0.1", certificates(),
                                certificate(CertificateKind::ec_expired));
  ASSERT_TRUE(peer);
  const std::string authority = "127.0.0.1:" + std::to_string(peer->port);
  const auto offer = send_plain(5s, get("127.0.0.1", peer->port, "/pair"));
  ASSERT_TRUE(offer) << offer.error().text;
  EXPECT_EQ(offer->status, 200u);
  EXPECT_THAT(offer->body, testing::StartsWith("GET /pair\nhost: " + authority + "\n"));

  const auto redirect = send_plain(5s, get("127.0.0.1", peer->port, "/redirect"));
  ASSERT_TRUE(redirect) << redirect.error().text;
  EXPECT_EQ(redirect->status, 302u);
  EXPECT_EQ(redirect->header("Location"), "/elsewhere");
  const auto seen = send_plain(5s, get("127.0.0.1", peer->port, "/seen"));
  ASSERT_TRUE(seen) << seen.error().text;
  EXPECT_EQ(seen->body, "/pair\n/redirect\n") << "nothing asked for /elsewhere";

  const auto large = send_plain(5s, get("127.0.0.1", peer->port, "/large"));
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().failure, HttpFailure::exchange_failed);
}

TEST_F(PlainHttpTest, SilenceRefusalAndNamesAreErrorsWithTheirTexts) {
  auto mute = start_python_peer("mute", "127.0.0.1", certificates(),
                                certificate(CertificateKind::ec_expired));
  ASSERT_TRUE(mute);
  const auto started = std::chrono::steady_clock::now();
  const auto silent = send_plain(400ms, get("127.0.0.1", mute->port, "/pair"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().failure, HttpFailure::timed_out);
  EXPECT_EQ(silent.error().text,
            "no answer from 127.0.0.1:" + std::to_string(mute->port) + " within 400 ms");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);

  const int fd = loopback_listener(1);
  const std::uint16_t port = port_of(fd);
  ::close(fd);
  const auto refused = send_plain(5s, get("127.0.0.1", port, "/pair"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, HttpFailure::unreachable);
  EXPECT_EQ(refused.error().text,
            "could not connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");

  const auto named = send_plain(5s, get("studio.local", 4177, "/pair"));
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().text, "not an IP address: studio.local");
}

}  // namespace
}  // namespace tessarix::computer_link::pinned_tls_client_test

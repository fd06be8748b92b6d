// Tests of the transport identity: the files a first load creates, the certificate inside them,
// loading it again, the damaged states that must never be repaired, and the file lock.
#include "transport_security/transport_identity.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "transport_security/identity_folder.h"
#include "transport_security/openssl_handles.h"

namespace tessarix::transport_security {
namespace {

using testing::contents_of;
using testing::IdentityFolderTest;
using testing::put_file;
namespace fs = std::filesystem;

constexpr std::string_view kRefusal =
    "transport identity is incomplete or corrupt; refusing to rotate it silently";

// A future operator<< or formatter would let a log line show the private key.
template <typename T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};
static_assert(!Streamable<SecretBytes> && !Streamable<TransportIdentity>);
static_assert(!fmt::is_formattable<SecretBytes>::value);
static_assert(!fmt::is_formattable<TransportIdentity>::value);

using testing_support::names_in;

ino_t inode_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_ino;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

UniqueX509 parse_certificate(std::string_view der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  UniqueX509 certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  EXPECT_EQ(cursor, reinterpret_cast<const unsigned char*>(der.data()) + der.size());
  return certificate;
}

std::tm to_tm(const ASN1_TIME* time) {
  std::tm parts{};
  EXPECT_EQ(ASN1_TIME_to_tm(time, &parts), 1);
  return parts;
}

std::string name_text(const X509_NAME* name) {
  char text[256];
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

class TransportIdentityTest : public IdentityFolderTest {
 protected:
  fs::path certificate_file() const { return folder_ / "transport-identity.der"; }
  fs::path key_file() const { return folder_ / "transport-identity-key.der"; }
  fs::path lock_file() const { return folder_ / "transport-identity.lock"; }

  std::shared_ptr<const TransportIdentity> load_or_fail() {
    auto identity = load_transport_identity(folder_);
    EXPECT_TRUE(identity.has_value()) << identity.error();
    return identity ? *identity : nullptr;
  }
};

TEST(LoadTransportIdentity, WithoutAFolderAnswersTheUnavailableText) {
  const auto identity = load_transport_identity(std::nullopt);
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error(), "configuration directory unavailable");
}

TEST_F(TransportIdentityTest, FirstLoadCreatesTheFolderAndTheThreeFiles) {
  const auto identity = load_or_fail();
  ASSERT_NE(identity, nullptr);

  EXPECT_EQ(names_in(folder_),
            (std::set<std::string>{"transport-identity.der", "transport-identity-key.der",
                                   "transport-identity.lock"}));
  EXPECT_EQ(fs::file_size(lock_file()), 0u);
  struct stat key_info {};
  ASSERT_EQ(::stat(key_file().c_str(), &key_info), 0);
  EXPECT_EQ(key_info.st_mode & 07777, 0600u);

  const std::string stored_certificate = contents_of(certificate_file());
  EXPECT_EQ(identity->certificate_der(), stored_certificate);
  EXPECT_TRUE(identity->private_key_der().view() == contents_of(key_file()));
  EXPECT_TRUE(std::regex_match(identity->fingerprint(), std::regex("^[0-9a-f]{64}$")));
  EXPECT_EQ(identity->fingerprint(), sha256_hex(stored_certificate));
}

TEST_F(TransportIdentityTest, NewCertificateIsASelfSignedP256CertificateForTheTwoNames) {
  const auto identity = load_or_fail();
  ASSERT_NE(identity, nullptr);
  const UniqueX509 certificate = parse_certificate(identity->certificate_der());
  ASSERT_NE(certificate, nullptr);

  EVP_PKEY* public_key = X509_get0_pubkey(certificate.get());
  ASSERT_NE(public_key, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(public_key, "EC"));
  char curve[64] = {};
  ASSERT_EQ(EVP_PKEY_get_utf8_string_param(public_key, OSSL_PKEY_PARAM_GROUP_NAME, curve,
                                           sizeof curve, nullptr),
            1);
  EXPECT_STREQ(curve, "prime256v1");

  EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_verify(certificate.get(), public_key), 1) << "not signed by its own key";
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()),
                          X509_get_issuer_name(certificate.get())),
            0)
      << name_text(X509_get_subject_name(certificate.get())) << " vs "
      << name_text(X509_get_issuer_name(certificate.get()));
  const X509_NAME* subject = X509_get_subject_name(certificate.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, 0))),
            NID_commonName);

  UniqueGeneralNames names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
  ASSERT_NE(names, nullptr);
  std::vector<std::string> dns_names;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    ASSERT_EQ(name->type, GEN_DNS);
    dns_names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                           static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
  }
  EXPECT_EQ(dns_names, (std::vector<std::string>{"localhost", "tessarix.local"}));

  const std::tm not_before = to_tm(X509_get0_notBefore(certificate.get()));
  const std::tm not_after = to_tm(X509_get0_notAfter(certificate.get()));
  EXPECT_EQ(std::vector({not_before.tm_year + 1900, not_before.tm_mon, not_before.tm_mday,
                         not_before.tm_hour, not_before.tm_min, not_before.tm_sec}),
            std::vector({1975, 0, 1, 0, 0, 0}));
  EXPECT_EQ(std::vector({not_after.tm_year + 1900, not_after.tm_mon, not_after.tm_mday,
                         not_after.tm_hour, not_after.tm_min, not_after.tm_sec}),
            std::vector({4096, 0, 1, 0, 0, 0}));

  // The key file is an unencrypted PKCS#8 PrivateKeyInfo of the certificate's key.
  const auto key_bytes = identity->private_key_der().bytes();
  const unsigned char* cursor = key_bytes.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO_free>> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(key_bytes.size())));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(cursor, key_bytes.data() + key_bytes.size());
  const UniqueKey private_key(EVP_PKCS82PKEY(info.get()));
  ASSERT_NE(private_key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(private_key.get(), public_key), 1);
}

TEST_F(TransportIdentityTest, SecondLoadReadsTheSameIdentityWithoutRewritingIt) {
  const auto first = load_or_fail();
  ASSERT_NE(first, nullptr);
  const ino_t certificate_inode = inode_of(certificate_file());
  const ino_t key_inode = inode_of(key_file());

  const auto second = load_or_fail();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->fingerprint(), first->fingerprint());
  EXPECT_EQ(second->certificate_der(), first->certificate_der());
  EXPECT_TRUE(second->private_key_der().view() == first->private_key_der().view());
  // An atomic rewrite would have renamed a new file, with a new inode, over the old one.
  EXPECT_EQ(inode_of(certificate_file()), certificate_inode);
  EXPECT_EQ(inode_of(key_file()), key_inode);
}

TEST_F(TransportIdentityTest, RemovingBothFilesGivesANewIdentity) {
  const auto first = load_or_fail();
  ASSERT_NE(first, nullptr);
  fs::remove(certificate_file());
  fs::remove(key_file());

  const auto second = load_or_fail();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->fingerprint(), first->fingerprint());
  EXPECT_EQ(second->fingerprint(), sha256_hex(contents_of(certificate_file())));
}

// One file of a complete identity is damaged; the other must survive byte for byte, and no load
// may repair the pair.
struct DamageCase {
  const char* name;
  bool damage_key;  // otherwise the certificate
  std::function<void(const fs::path&)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.name;
}

class DamagedIdentityTest : public TransportIdentityTest,
                            public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedIdentityTest, IsRefusedAndTheOtherFileIsLeftAlone) {
  ASSERT_NE(load_or_fail(), nullptr);
  const fs::path damaged = GetParam().damage_key ? key_file() : certificate_file();
  const fs::path kept = GetParam().damage_key ? certificate_file() : key_file();
  const std::string kept_bytes = contents_of(kept);
  const ino_t kept_inode = inode_of(kept);
  GetParam().damage(damaged);
  const std::set<std::string> names_before = names_in(folder_);

  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto identity = load_transport_identity(folder_);
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), kRefusal);
  }
  EXPECT_EQ(contents_of(kept), kept_bytes);
  EXPECT_EQ(inode_of(kept), kept_inode);
  EXPECT_EQ(names_in(folder_), names_before);
}

const DamageCase kDamageCases[] = {
    {"KeyRemoved", true, [](const fs::path& file) { fs::remove(file); }},
    {"CertificateRemoved", false, [](const fs::path& file) { fs::remove(file); }},
    {"KeyEmptied", true, [](const fs::path& file) { put_file(file, ""); }},
    {"CertificateEmptied", false, [](const fs::path& file) { put_file(file, ""); }},
    // Not "not found", but not readable either (EISDIR); tests run as root, so a mode of 000
    // would not keep the file from being read.
    {"KeyUnreadable", true,
     [](const fs::path& file) {
       fs::remove(file);
       fs::create_directory(file);
     }},
};

INSTANTIATE_TEST_SUITE_P(Damage, DamagedIdentityTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(TransportIdentityTest, AFolderThatCannotBeCreatedAnswersTheSystemError) {
  put_file(root_ / "plain-file", "x");
  const auto identity = load_transport_identity(root_ / "plain-file" / "config");
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST_F(TransportIdentityTest, WriteStopsAtAFailedCertificateAndLeavesTheKeyUnwritten) {
  fs::create_directories(folder_);
  const auto written = write_transport_identity(folder_ / "missing" / "transport-identity.der",
                                                key_file(), "certificate", "key");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(TransportIdentityTest, ConcurrentFirstLoadsAgreeOnOneIdentity) {
  constexpr int kLoaders = 8;
  std::vector<std::string> fingerprints(kLoaders);
  std::vector<std::thread> loaders;
  for (int i = 0; i < kLoaders; ++i) {
    loaders.emplace_back([&, i] {
      const auto identity = load_transport_identity(folder_);
      fingerprints[i] = identity ? (*identity)->fingerprint() : "error: " + identity.error();
    });
  }
  for (auto& loader : loaders) loader.join();

  const std::string on_disk = sha256_hex(contents_of(certificate_file()));
  for (const std::string& fingerprint : fingerprints) EXPECT_EQ(fingerprint, on_disk);
  EXPECT_EQ(names_in(folder_).size(), 3u) << "a second identity or a stray temporary file";
}

// Whether /proc/locks lists a process or thread blocked on a flock of this inode.
bool has_blocked_flock_waiter(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string inode_field = fmt::format(":{} ", inode);
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode_field) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(TransportIdentityTest, LoadWaitsForAnotherHolderOfTheLock) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "/proc/locks is not readable here";
  fs::create_directories(folder_);
  // Another open file description, as another process would have.
  const int holder = ::open(lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  std::expected<std::shared_ptr<const TransportIdentity>, std::string> loaded =
      std::unexpected(std::string("not run"));
  std::thread loader([&] { loaded = load_transport_identity(folder_); });

  // Waits for an event (the loader queueing on the lock), bounded so a broken lock cannot hang.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool waiting = false;
  while (!(waiting = has_blocked_flock_waiter(inode_of(lock_file()))) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(waiting) << "the load did not wait for the lock";
  EXPECT_FALSE(fs::exists(certificate_file())) << "created an identity without the lock";

  ::close(holder);
  loader.join();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ((*loaded)->fingerprint(), sha256_hex(contents_of(certificate_file())));
}

TEST(CertificateFingerprint, IsTheLowerCaseHexOfTheSha256) {
  const struct {
    std::string_view bytes;
    std::string_view fingerprint;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string_view("\x00\xff", 2),
       "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(certificate_fingerprint(c.bytes), c.fingerprint) << "bytes: " << c.bytes.size();
  }
}

TEST(SecurityCode, IsTheFirstTwelveFingerprintCharactersUpperCased) {
  const struct {
    std::string_view fingerprint;
    std::string_view code;
  } cases[] = {
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "BA7816BF8F01"},
      {"0123456789ab", "0123456789AB"},
      {"abc", "ABC"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(security_code_of(c.fingerprint), c.code);
}

}  // namespace
}  // namespace tessarix::transport_security

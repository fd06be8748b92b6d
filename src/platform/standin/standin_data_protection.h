// The data protection stand-in for tests of higher layers: records every request and answers from
// a model the test scripts. By default it protects to a reversible marker form, so a test can see
// that a value was not stored in clear and can still read it back.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_protection.h"

namespace tessarix::platform {

struct DataProtectionRequest {
  enum class Verb : std::uint8_t { protect, unprotect };

  Verb verb;
  // The plain text for protect, the stored text for unprotect.
  std::string argument;

  friend bool operator==(const DataProtectionRequest&, const DataProtectionRequest&) = default;
};

class StandinDataProtection final : public DataProtection {
 public:
  static constexpr std::string_view kMarkerPrefix = "standin:";

  // "standin:" followed by the lower-case hex of `plain`: what protect answers by default, so a
  // test can predict the exact stored text.
  static std::string marker_form(std::string_view plain);

  // Answers from the model: the scripted error, else marker_form(plain). Always recorded.
  std::expected<std::string, ProtectError> protect(std::string_view plain) override;
  // Answers from the model: nothing while unprotect is made to fail, else the plain text of a
  // marker form, else nothing. Always recorded.
  std::optional<std::string> unprotect(std::string_view stored) override;

  // Every later protect answers `error`; std::nullopt returns to the marker form.
  void fail_protect_with(std::optional<ProtectError> error);
  // While set, every unprotect answers nothing, even for a marker form.
  void fail_unprotect(bool fails);

  // The requests so far, oldest first.
  std::vector<DataProtectionRequest> requests() const;
  void clear_requests();

 private:
  mutable std::mutex mutex_;
  std::vector<DataProtectionRequest> requests_;
  std::optional<ProtectError> protect_failure_;
  bool unprotect_fails_ = false;
};

}  // namespace tessarix::platform

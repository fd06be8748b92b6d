// One HTTP/1.1 request to another computer and its answer, as the link's two clients speak them:
// the plain client of pairing's first look and the pinned HTTPS client of everything after it.
// What the requests say is the pairing's and the link's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarix::computer_link {

// The peers' answers are a pairing offer, a pairing confirmation or an empty revocation reply, a
// few hundred bytes; anything near this size is not one of them.
inline constexpr std::size_t kMaxHttpAnswerBytes = std::size_t{1} << 20;

// An IP address as it stands for the host of a request or a link's URL: IPv4 as given, IPv6 in
// square brackets; none for anything else (names, ports, brackets already there, zones).
std::optional<std::string> request_host_of(std::string_view address);

struct HttpRequest {
  std::string method = "POST";
  // An IP address: IPv4 dotted, IPv6 with or without its square brackets. Other computers are
  // reached by an address the user typed or pairing stored, never by name, so nothing is
  // resolved.
  std::string host;
  std::uint16_t port = 0;
  std::string target;  // path and query, such as "/pair/confirm"
  // Sent as given, besides Host and, for a body or a POST, Content-Length.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // The first header of that name (ASCII case ignored); empty when there is none.
  std::string_view header(std::string_view name) const;
};

// What went wrong, for callers that answer differently (an offline computer against a refusal).
enum class HttpFailure {
  unreachable,          // not an IP address, or no TCP connection
  timed_out,            // the whole request did not finish within the client's time limit
  fingerprint_changed,  // the peer's certificate is not the pinned one; nothing was sent
  tls_failed,           // any other handshake failure: no TLS, too old a version, a bad signature
  exchange_failed,      // the request or the answer broke off, or the answer is not HTTP/1.x
};

struct HttpRequestError {
  HttpFailure failure;
  // Readable text, for the link's log lines and the pairing's messages; for fingerprint_changed
  // exactly "Tessarix certificate fingerprint changed".
  std::string text;
};

}  // namespace tessarix::computer_link

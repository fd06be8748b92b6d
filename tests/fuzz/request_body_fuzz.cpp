// The readers of the HTTP routes' requests: the JSON bodies of POST "/pair/confirm" and POST
// "/trackpad/input" (content type, length limit, record, trailing bytes) and the token query.
// The first byte chooses the reader; for a body, the text up to the first line feed is the
// Content-Type header (no line feed: no header) and the rest is the body; for the query, the rest
// is the text after "?".
// What must hold: a refusal is one of the statuses the routes answer, with a text, and a header
// that is not JSON is refused before the body is read; what is accepted is written back as text
// (or, for the query, percent-encoded) that reads to the same record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "percent_encoded.h"
#include "records/pairing_records.h"
#include "records/record.h"

namespace {

using namespace tessarix::records;

bool is_route_status(const BodyRejection& rejection) {
  constexpr std::array kStatuses = {400, 413, 415, 422};
  for (const int status : kStatuses) {
    if (rejection.status == status) return !rejection.text.empty();
  }
  return false;
}

// Reads a body as the route does, then checks the refusal or the record's round trip.
template <auto Extract>
void read_body(std::string_view input, std::size_t limit) {
  std::optional<std::string_view> content_type;
  if (const auto end = input.find('\n'); end != std::string_view::npos) {
    content_type = input.substr(0, end);
    input.remove_prefix(end + 1);
  }
  const auto read = Extract(content_type, body_within_limit(input, limit));
  if (!read) {
    if (!is_route_status(read.error())) std::abort();
    if (!is_json_content_type(content_type) && read.error().status != 415) std::abort();
    return;
  }
  const std::string written = to_compact_json(*read);
  const auto again = Extract(content_type, body_within_limit(written, written.size()));
  if (!again || !(*again == *read)) std::abort();
}

void read_query(std::string_view input) {
  const auto query = read_token_query(input);
  if (!query) {
    if (query.error().status != 400 || query.error().text.empty()) std::abort();
    return;
  }
  if (!query->token) return;
  const auto again = read_token_query("token=" + tessarix::fuzzing::percent_encoded(*query->token));
  if (!again || again->token != query->token) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      read_body<extract_confirm_pairing_request>(rest, kDefaultBodyLimit);
      break;
    case 1:
      read_body<extract_trackpad_input_batch>(rest, kTrackpadInputBodyLimit);
      break;
    default:
      read_query(rest);
      break;
  }
  return 0;
}

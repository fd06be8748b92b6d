// The shared reply builders and request reads of the HTTP routes.
#include "server/http/route_responses.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <boost/beast/http/field.hpp>

#include "records/json_writer.h"
#include "state/companion_data.h"

namespace tessarix::server {

HttpResponse json_value_response(http::status status, const records::JsonValue& body) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, "application/json");
  response.body() = records::to_compact_text(body);
  response.prepare_payload();
  return response;
}

HttpResponse rejection_response(const records::BodyRejection& rejection) {
  HttpResponse response{static_cast<http::status>(rejection.status), 11};
  response.set(http::field::content_type, records::kRejectionContentType);
  response.body() = rejection.text;
  response.prepare_payload();
  return response;
}

std::optional<std::string_view> header_value(const HttpRequestHead& request, http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

std::optional<std::string_view> query_of(const HttpRequestHead& request) {
  const std::string_view target(request.target().data(), request.target().size());
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  return target.substr(question + 1);
}

std::optional<std::string> bearer_token(const HttpRequestHead& request) {
  const auto value = header_value(request, http::field::authorization);
  if (!value || value->size() < 7 || !value->starts_with("Bearer ")) return std::nullopt;
  const bool visible = std::all_of(value->begin(), value->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
  if (!visible) return std::nullopt;
  return std::string(value->substr(7));
}

records::Device* find_device(state::CompanionData& data, std::string_view token) {
  records::Device* found = nullptr;
  for (auto& [key, device] : data.registry) {
    const bool same =
        key.size() == token.size() && CRYPTO_memcmp(key.data(), token.data(), key.size()) == 0;
    if (same) found = &device;
  }
  return found;
}

}  // namespace tessarix::server

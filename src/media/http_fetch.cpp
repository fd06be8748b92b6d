// The libcurl GET. One easy handle per request (requests are rare: one per new track), owned by
// an RAII handle; the global initialisation happens once per process.
#include "media/http_fetch.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace tessarix::media {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct BodySink {
  std::string body;
  std::size_t cap = 0;
  bool over_cap = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<BodySink*>(context);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->cap) {
    sink->over_cap = true;
    return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string environment_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  std::string text(value);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::expected<FetchResponse, FetchError> fetch_url(const std::string& address,
                                                   const FetchLimits& limits) {
  initialise_curl_once();
  const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(FetchError{FetchFailure::failed, "curl_easy_init failed"});
  CURL* curl = handle.get();
  BodySink sink{.body = {}, .cap = limits.max_body_bytes, .over_cap = false};
  const std::string user_agent(kMediaUserAgent);

  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  // Timers by signal are not thread-safe; the blocking pool runs several requests at once.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_time.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_time.count()));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    FetchFailure failure = FetchFailure::failed;
    if (code == CURLE_OPERATION_TIMEDOUT) failure = FetchFailure::timed_out;
    if (code == CURLE_FILESIZE_EXCEEDED || sink.over_cap) failure = FetchFailure::too_large;
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
      failure = FetchFailure::bad_address;
    }
    return std::unexpected(FetchError{failure, curl_easy_strerror(code)});
  }

  FetchResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* content_type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK &&
      content_type != nullptr) {
    response.content_type = std::string(content_type);
  }
  response.body = std::move(sink.body);
  return response;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto encode = [](std::string_view text, std::string& out) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
          (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
          byte == '_') {
        out += c;
      } else if (byte == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(key, out);
    out += '=';
    encode(value, out);
  }
  return out;
}

MediaServices media_services_from_environment() {
  MediaServices services;
  services.lyrics_base = environment_or("TESSARIX_LYRICS_SERVICE", services.lyrics_base);
  services.artwork_base = environment_or("TESSARIX_ARTWORK_SERVICE", services.artwork_base);
  return services;
}

}  // namespace tessarix::media

// The window's page requests answered from the embedded files: the path resolution the interface
// relies on (exact key, key + ".html", key + "/index.html", then the page itself) and the content
// security policy that travels with HTML answers only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/embedded_files.h"

namespace tessarix::shell {

// The one policy of the interface's pages, before the program's script hash sources are added.
inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: blob: http: https:; font-src 'self' data:; connect-src 'self' ipc: http: https: ws: "
    "wss:; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";

// `policy` with the script hash sources of `files` and the page hash sources of `page_key` added
// to its script-src directive (after 'self', in that order); no other directive changes.
std::string policy_for_page(std::string_view policy, const EmbeddedFiles& files,
                            std::string_view page_key);

// The key a request path resolves to. The path may carry a query and a fragment, which are
// dropped; then one trailing "/" is dropped, the rest percent-decoded, an empty path means
// "index.html", a leading "/" is dropped; then "/" + path, "/" + path + ".html",
// "/" + path + "/index.html", "/index.html", the first that is in the table. None only when all
// four miss (a table without "/index.html").
std::optional<std::string_view> resolve_file_key(const EmbeddedFiles& files,
                                                 std::string_view request_path);

struct PageAnswer {
  int status = 200;  // 200, or 404 when nothing resolves, 500 when a file does not decompress
  std::string content_type;
  std::string body;
  // The Content-Security-Policy header: set on HTML answers only.
  std::optional<std::string> content_security_policy;
};

// The whole answer to one request of the window, decompressed into its own buffer.
PageAnswer answer_page_request(const EmbeddedFiles& files, std::string_view policy,
                               std::string_view request_path);

}  // namespace tessarix::shell

// The web interface's build output as the program stores it: every file Brotli-compressed under
// its path key, with the hash sources of its scripts that the page's policy admits. The table is
// generated when the program is built (tools/embed_interface_files, from the interface build
// folder) and never changes; a file is decompressed only when the window asks for it.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tessarix::shell {

struct EmbeddedFile {
  // The path below the build folder with "/" separators and a leading "/": "/index.html".
  std::string_view key;
  // The file's bytes, Brotli-compressed (every file, even where that makes it larger).
  std::string_view stored;
  std::size_t plain_size = 0;
  // What the answer carries as its type: "text/html", "text/javascript", ...
  std::string_view content_type;
};

// The hash sources of the non-empty inline script elements of one HTML file.
struct PageHashes {
  std::string_view page_key;
  std::span<const std::string_view> sources;
};

struct EmbeddedFiles {
  // Sorted by key (byte order), so that a lookup is a binary search.
  std::span<const EmbeddedFile> files;
  // One per script file (key ending in ".js"), in the table's order: "'sha256-<base64>'".
  std::span<const std::string_view> script_hashes;
  // One per HTML file of the table, in the table's order.
  std::span<const PageHashes> page_hashes;

  // The file of exactly this key; none for any other text.
  const EmbeddedFile* find(std::string_view key) const;
  // The inline-script hash sources of the page of this key (empty when it has none or is no
  // page).
  std::span<const std::string_view> page_sources(std::string_view page_key) const;
};

// The interface files of this build (generated).
const EmbeddedFiles& interface_files();

// The file's plain bytes; fails with the decoder's reason (a table made by the build never does).
std::expected<std::string, std::string> decompress(const EmbeddedFile& file);

// "'sha256-" + the standard Base64 of SHA-256(bytes) + "'": 53 characters.
std::string script_hash_source(std::string_view bytes);

// The answer type of a file by its key's extension: ".html" "text/html", ".js" "text/javascript",
// ".css" "text/css", ".png" "image/png", ".svg" "image/svg+xml", ".woff2" "font/woff2",
// ".txt" "text/plain", ".json" "application/json", anything else "application/octet-stream".
std::string_view content_type_for(std::string_view key);

}  // namespace tessarix::shell

// Lookups in the generated file table, Brotli decompression per request, and the two rules the
// generator shares with the program: the hash source of a script and the type of a file.
#include "shell/embedded_files.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace tessarix::shell {

const EmbeddedFile* EmbeddedFiles::find(std::string_view key) const {
  auto found = std::ranges::lower_bound(files, key, {}, &EmbeddedFile::key);
  if (found == files.end() || found->key != key) return nullptr;
  return &*found;
}

std::span<const std::string_view> EmbeddedFiles::page_sources(std::string_view page_key) const {
  for (const PageHashes& page : page_hashes) {
    if (page.page_key == page_key) return page.sources;
  }
  return {};
}

std::expected<std::string, std::string> decompress(const EmbeddedFile& file) {
  std::string plain(file.plain_size, '\0');
  std::size_t decoded_size = plain.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      file.stored.size(), reinterpret_cast<const std::uint8_t*>(file.stored.data()), &decoded_size,
      reinterpret_cast<std::uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected("the stored bytes of " + std::string(file.key) +
                           " do not decompress (corrupt, or longer than " +
                           std::to_string(file.plain_size) + " bytes)");
  }
  if (decoded_size != file.plain_size) {
    return std::unexpected("the stored bytes of " + std::string(file.key) + " decompress to " +
                           std::to_string(decoded_size) + " bytes, not " +
                           std::to_string(file.plain_size));
  }
  return plain;
}

std::string script_hash_source(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // Base64 of 32 bytes: 44 characters and the terminator EVP_EncodeBlock writes.
  std::array<unsigned char, 45> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), digest.size());
  std::string source = "'sha256-";
  source.append(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(length));
  source += '\'';
  return source;
}

namespace {

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<TypeByExtension, 8> kTypesByExtension{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain"},
    {".json", "application/json"},
}};

}  // namespace

std::string_view content_type_for(std::string_view key) {
  for (const TypeByExtension& entry : kTypesByExtension) {
    if (key.ends_with(entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace tessarix::shell

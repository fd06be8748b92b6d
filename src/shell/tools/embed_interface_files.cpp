// Build-time generator: turns the interface build folder into one C++ source that defines the
// embedded file table (Brotli-compressed bytes, sizes, types, script and page hash sources) and
// the 32 x 32 window icon made from the folder's logo. The program never reads the folder.
//
//   embed_interface_files <folder> <output.cpp> [<table function> <icon function>]
//
// The two names default to interface_files and stored_window_icon; the tests give others so that
// a fixture table can sit beside the program's own.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "images/image_codec.h"
#include "shell/embedded_files.h"

namespace fs = std::filesystem;
using tessarix::shell::content_type_for;
using tessarix::shell::script_hash_source;

namespace {

constexpr std::string_view kLogoKey = "/tessarix-logo.png";
constexpr std::uint32_t kIconSide = 32;
// Each literal line stays short so that editors and diff tools cope with the generated file.
constexpr std::size_t kLiteralLineBytes = 96;

struct FolderFile {
  std::string key;
  std::string plain;
  std::string stored;
};

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::unexpected("cannot read " + path.string() + ": " + error.message());
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    return std::unexpected("cannot read " + path.string());
  }
  return bytes;
}

std::expected<std::string, std::string> brotli_compress(std::string_view plain,
                                                        std::string_view key) {
  std::string stored(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t stored_size = stored.size();
  const BROTLI_BOOL done =
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                            &stored_size, reinterpret_cast<std::uint8_t*>(stored.data()));
  if (done != BROTLI_TRUE) return std::unexpected("brotli refused to compress " + std::string(key));
  stored.resize(stored_size);
  return stored;
}

std::expected<std::vector<FolderFile>, std::string> read_folder(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return std::unexpected("the interface build folder " + folder.string() + " does not exist");
  }
  std::vector<FolderFile> files;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    auto plain = read_whole_file(it->path());
    if (!plain) return std::unexpected(plain.error());
    std::string key = "/" + it->path().lexically_relative(folder).generic_string();
    auto stored = brotli_compress(*plain, key);
    if (!stored) return std::unexpected(stored.error());
    files.push_back({std::move(key), std::move(*plain), std::move(*stored)});
  }
  if (error) return std::unexpected("cannot walk " + folder.string() + ": " + error.message());
  std::ranges::sort(files, {}, &FolderFile::key);
  return files;
}

// --- inline scripts of a page ---------------------------------------------------------------

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_word(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (text.size() - at < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (lower_ascii(text[at + i]) != lower_word[i]) return false;
  }
  return true;
}

std::size_t find_word(std::string_view text, std::size_t from, std::string_view lower_word) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (starts_with_word(text, at, lower_word)) return at;
  }
  return std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

struct OpeningTag {
  bool has_src = false;
  std::size_t end = std::string_view::npos;  // just past the closing ">"
};

// Reads the attributes of a tag from just past its name: names, and values quoted or bare, so
// that a ">" inside a quoted value does not end the tag.
OpeningTag read_opening_tag(std::string_view page, std::size_t at) {
  OpeningTag tag;
  while (at < page.size()) {
    while (at < page.size() && (is_space(page[at]) || page[at] == '/')) ++at;
    if (at >= page.size()) break;
    if (page[at] == '>') {
      tag.end = at + 1;
      return tag;
    }
    const std::size_t name_start = at;
    while (at < page.size() && !is_space(page[at]) && page[at] != '=' && page[at] != '>' &&
           page[at] != '/') {
      ++at;
    }
    std::string name;
    for (char c : page.substr(name_start, at - name_start)) name += lower_ascii(c);
    if (name == "src") tag.has_src = true;
    while (at < page.size() && is_space(page[at])) ++at;
    if (at >= page.size() || page[at] != '=') continue;
    ++at;
    while (at < page.size() && is_space(page[at])) ++at;
    if (at < page.size() && (page[at] == '"' || page[at] == '\'')) {
      const std::size_t close = page.find(page[at], at + 1);
      at = close == std::string_view::npos ? page.size() : close + 1;
    } else {
      while (at < page.size() && !is_space(page[at]) && page[at] != '>') ++at;
    }
  }
  return tag;
}

bool is_blank(std::string_view text) {
  return std::ranges::all_of(text, is_space);
}

// The texts of the page's inline scripts (no src, not blank), outside comments, in page order.
std::vector<std::string_view> inline_scripts(std::string_view page) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  while (at < page.size()) {
    const std::size_t open = page.find('<', at);
    if (open == std::string_view::npos) break;
    if (page.substr(open).starts_with("<!--")) {
      const std::size_t close = page.find("-->", open + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    const std::size_t after_name = open + 7;
    if (!starts_with_word(page, open, "<script") ||
        (after_name < page.size() && !is_space(page[after_name]) && page[after_name] != '>' &&
         page[after_name] != '/')) {
      at = open + 1;
      continue;
    }
    const OpeningTag tag = read_opening_tag(page, after_name);
    if (tag.end == std::string_view::npos) break;
    const std::size_t close = find_word(page, tag.end, "</script");
    const std::size_t body_end = close == std::string_view::npos ? page.size() : close;
    const std::string_view body = page.substr(tag.end, body_end - tag.end);
    if (!tag.has_src && !is_blank(body)) scripts.push_back(body);
    at = body_end;
  }
  return scripts;
}

// --- the window icon --------------------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, std::string> window_icon(
    const std::vector<FolderFile>& files) {
  auto logo = std::ranges::find(files, kLogoKey, &FolderFile::key);
  if (logo == files.end()) {
    // No logo in this build: a plain red square keeps the window recognisable.
    std::vector<std::uint8_t> red;
    for (std::uint32_t i = 0; i < kIconSide * kIconSide; ++i)
      red.insert(red.end(), {255, 0, 0, 255});
    return red;
  }
  auto decoded = tessarix::images::decode_image(tessarix::images::bytes_of(logo->plain), {});
  if (!decoded) {
    return std::unexpected(std::string(kLogoKey) + " does not decode: " + decoded.error().message);
  }
  auto icon = tessarix::images::resize_image(*decoded, kIconSide, kIconSide,
                                             tessarix::images::ResizeFilter::lanczos3);
  return std::move(icon.rgba);
}

// --- writing the source -----------------------------------------------------------------------

// Bytes as a run of string literals. Octal escapes are always three digits, so a following digit
// never joins them; printable ASCII other than the quote and the backslash stays as it is.
void append_literal(std::string& out, std::string_view bytes) {
  if (bytes.empty()) {
    out += "\"\"";
    return;
  }
  std::size_t line_bytes = 0;
  out += "\n    \"";
  for (unsigned char c : bytes) {
    if (line_bytes >= kLiteralLineBytes) {
      out += "\"\n    \"";
      line_bytes = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      ++line_bytes;
    } else {
      const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                             static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
      out.append(digits, sizeof digits);
      line_bytes += 4;
    }
  }
  out += '"';
}

void append_text_literal(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

std::string generated_source(const std::vector<FolderFile>& files,
                             const std::vector<std::uint8_t>& icon, std::string_view table_function,
                             std::string_view icon_function) {
  std::string out;
  out +=
      "// Generated by embed_interface_files from the interface build folder; do not edit.\n"
      "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      "#include \"shell/embedded_files.h\"\n#include \"shell/shell_context.h\"\n\n"
      "namespace tessarix::shell {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "// " + files[i].key + "\nconstexpr char kStored" + std::to_string(i) + "[] =";
    append_literal(out, files[i].stored);
    out += ";\n\n";
  }
  out += "constexpr EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "kStored" + std::to_string(i);
    out += "    {";
    append_text_literal(out, files[i].key);
    out += ", std::string_view(" + name + ", sizeof " + name + " - 1), " +
           std::to_string(files[i].plain.size()) + ", ";
    append_text_literal(out, content_type_for(files[i].key));
    out += "},\n";
  }
  out += "};\n\n";

  std::vector<std::string> script_sources;
  for (const FolderFile& file : files) {
    if (file.key.ends_with(".js")) script_sources.push_back(script_hash_source(file.plain));
  }
  out += "constexpr std::string_view kScriptHashes[] = {\n";
  for (const std::string& source : script_sources) {
    out += "    ";
    append_text_literal(out, source);
    out += ",\n";
  }
  out += "    \"\"};\n\n";

  std::string page_entries;
  std::size_t page_index = 0;
  for (const FolderFile& file : files) {
    if (!file.key.ends_with(".html")) continue;
    const std::string name = "kPageSources" + std::to_string(page_index++);
    const std::vector<std::string_view> scripts = inline_scripts(file.plain);
    out += "constexpr std::string_view " + name + "[] = {\n";
    for (std::string_view script : scripts) {
      out += "    ";
      append_text_literal(out, script_hash_source(script));
      out += ",\n";
    }
    out += "    \"\"};\n";
    page_entries += "    {";
    append_text_literal(page_entries, file.key);
    page_entries += ", std::span<const std::string_view>(" + name + ", " +
                    std::to_string(scripts.size()) + ")},\n";
  }
  out += "\nconstexpr PageHashes kPageHashes[] = {\n" + page_entries + "    {}};\n\n";

  out += "constexpr std::uint8_t kIcon[" + std::to_string(icon.size()) + "] = {";
  for (std::size_t i = 0; i < icon.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    out += " " + std::to_string(icon[i]) + ",";
  }
  out += "\n};\n\n";

  // The lists end in an empty sentinel so that none is a zero-length array; the spans leave it
  // out.
  out += "constexpr EmbeddedFiles kTable{\n    .files = std::span<const EmbeddedFile>(kFiles, " +
         std::to_string(files.size()) +
         "),\n    .script_hashes = std::span<const std::string_view>(kScriptHashes, " +
         std::to_string(script_sources.size()) +
         "),\n    .page_hashes = std::span<const PageHashes>(kPageHashes, " +
         std::to_string(page_index) + "),\n};\n\n";
  out += "}  // namespace\n\n";
  out += "const EmbeddedFiles& " + std::string(table_function) + "() {\n  return kTable;\n}\n\n";
  out += "WindowIcon " + std::string(icon_function) +
         "() {\n  return WindowIcon{.width = 32, .height = 32, .rgba = kIcon};\n}\n\n";
  out += "}  // namespace tessarix::shell\n";
  return out;
}

std::expected<void, std::string> write_if_changed(const fs::path& path, const std::string& text) {
  // An unchanged output keeps its time, so the table is not compiled again for nothing.
  if (auto old = read_whole_file(path); old && *old == text) return {};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return std::unexpected("cannot write " + path.string());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr,
                 "usage: embed_interface_files <folder> <output.cpp> [<table function> "
                 "<icon function>]\n");
    return 2;
  }
  const std::string_view table_function = argc == 5 ? argv[3] : "interface_files";
  const std::string_view icon_function = argc == 5 ? argv[4] : "stored_window_icon";
  auto files = read_folder(argv[1]);
  if (!files) {
    std::fprintf(stderr, "embed_interface_files: %s\n", files.error().c_str());
    return 1;
  }
  auto icon = window_icon(*files);
  if (!icon) {
    std::fprintf(stderr, "embed_interface_files: %s\n", icon.error().c_str());
    return 1;
  }
  auto written =
      write_if_changed(argv[2], generated_source(*files, *icon, table_function, icon_function));
  if (!written) {
    std::fprintf(stderr, "embed_interface_files: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

// Still pictures in memory: PNG, JPEG, WebP and GIF decoded into 8-bit RGBA (the canvas size
// checked against the caller's limits before any pixel is decoded), resampling, and PNG encoding.
// What a picture is used for (deck icons, artwork) is left to the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::images {

enum class ImageFormat { png, jpeg, webp, gif };

// The format recognised from the first bytes (signature), none for anything else.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);
std::string_view format_name(ImageFormat format);

// What a decode may produce. A picture whose header claims more is refused before its pixels
// are decoded, so a small file cannot make the decoder allocate a huge canvas.
struct DecodeLimits {
  std::uint32_t max_width = 4096;
  std::uint32_t max_height = 4096;
  // Bound on width x height x 4 (the RGBA canvas).
  std::uint64_t max_rgba_bytes = std::uint64_t{4096} * 4096 * 4;
};

// 8-bit RGBA, straight (not premultiplied) alpha, rows top to bottom without padding:
// rgba.size() == width * height * 4.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class DecodeFailure {
  unrecognised,  // not PNG, JPEG, WebP or GIF
  too_large,     // the header's canvas exceeds the limits (nothing was decoded)
  corrupt,       // the codec refused the data
};

struct DecodeError {
  DecodeFailure failure = DecodeFailure::corrupt;
  // A short English reason, e.g. "PNG: IDAT: CRC error" or "picture is 60000 x 60000 pixels,
  // more than 4096 x 4096".
  std::string message;
};

// The canvas size from the header alone (nothing decoded, nothing large allocated).
std::expected<ImageSize, DecodeError> read_image_size(std::span<const std::uint8_t> bytes);

// Decodes the picture, its format recognised from its content. GIF and animated WebP give their
// first frame on the full canvas. Corrupt data is an error value, never a crash.
std::expected<DecodedImage, DecodeError> decode_image(std::span<const std::uint8_t> bytes,
                                                      const DecodeLimits& limits);

enum class ResizeFilter {
  lanczos3,  // windowed sinc, radius 3 (widened by the factor when shrinking)
  triangle,  // linear, radius 1 (widened by the factor when shrinking): cheaper, softer
};

// Resamples to exactly width x height (each at least 1); alpha is premultiplied while
// filtering so transparent pixels do not bleed their colour into the edges.
DecodedImage resize_image(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                          ResizeFilter filter);

// The `window`-sized part at (x, y) of the picture as resize_image would scale it to `scaled`,
// computed without the rest: a centre cut of a large enlargement costs only the cut. The window
// must lie inside `scaled` and be at least 1 x 1.
DecodedImage resize_window(const DecodedImage& image, ImageSize scaled, std::uint32_t x,
                           std::uint32_t y, ImageSize window, ResizeFilter filter);

// The width x height window whose top-left corner is at (x, y); the window must lie inside.
DecodedImage crop_image(const DecodedImage& image, std::uint32_t x, std::uint32_t y,
                        std::uint32_t width, std::uint32_t height);

// A fully transparent canvas with `image` copied onto it at (x, y); parts outside are cut off.
DecodedImage place_on_canvas(const DecodedImage& image, std::uint32_t canvas_width,
                             std::uint32_t canvas_height, std::uint32_t x, std::uint32_t y);

// An 8-bit RGBA PNG with the encoder's default settings. The error is the encoder's reason.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const DecodedImage& image);

// Bytes held in a std::string (as assets and files are) viewed as the decoder's input.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tessarix::images

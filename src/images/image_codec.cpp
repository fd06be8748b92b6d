// Format recognition, the shared canvas check, and the dispatch to the per-format decoders;
// plus the two pixel copies (crop, placement) that need no filter.
#include "images/image_codec.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "images/codec_internal.h"

namespace tessarix::images {
namespace detail {

DecodeError decode_error(DecodeFailure failure, std::string message) {
  return DecodeError{failure, std::move(message)};
}

std::expected<void, DecodeError> check_canvas(std::uint64_t width, std::uint64_t height,
                                              const DecodeLimits& limits) {
  if (width == 0 || height == 0) {
    return std::unexpected(decode_error(DecodeFailure::corrupt, "picture has no pixels"));
  }
  const auto size_text = std::to_string(width) + " x " + std::to_string(height);
  if (width > limits.max_width || height > limits.max_height) {
    return std::unexpected(
        decode_error(DecodeFailure::too_large, "picture is " + size_text + " pixels, more than " +
                                                   std::to_string(limits.max_width) + " x " +
                                                   std::to_string(limits.max_height)));
  }
  // Both sides fit 32 bits here, so the product of four cannot overflow 64 bits.
  if (width * height * 4 > limits.max_rgba_bytes) {
    return std::unexpected(decode_error(DecodeFailure::too_large,
                                        "picture of " + size_text + " pixels needs more than " +
                                            std::to_string(limits.max_rgba_bytes) + " bytes"));
  }
  return {};
}

DecodedImage blank_image(std::uint32_t width, std::uint32_t height) {
  DecodedImage image{width, height, {}};
  image.rgba.assign(std::size_t{width} * height * 4, 0);
  return image;
}

}  // namespace detail

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  if (bytes.size() < at + prefix.size()) return false;
  return std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

DecodeError unrecognised() {
  return detail::decode_error(DecodeFailure::unrecognised,
                              "picture format not recognised (PNG, JPEG, WebP or GIF expected)");
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (starts_with(bytes, "\xff\xd8\xff")) return ImageFormat::jpeg;
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageFormat::webp;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::gif;
  return std::nullopt;
}

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "PNG";
    case ImageFormat::jpeg:
      return "JPEG";
    case ImageFormat::webp:
      return "WebP";
    case ImageFormat::gif:
      return "GIF";
  }
  return "unknown";
}

std::expected<ImageSize, DecodeError> read_image_size(std::span<const std::uint8_t> bytes) {
  const auto format = sniff_image_format(bytes);
  if (!format) return std::unexpected(unrecognised());
  switch (*format) {
    case ImageFormat::png:
      return detail::png_size(bytes);
    case ImageFormat::jpeg:
      return detail::jpeg_size(bytes);
    case ImageFormat::webp:
      return detail::webp_size(bytes);
    case ImageFormat::gif:
      return detail::gif_size(bytes);
  }
  return std::unexpected(unrecognised());
}

std::expected<DecodedImage, DecodeError> decode_image(std::span<const std::uint8_t> bytes,
                                                      const DecodeLimits& limits) {
  const auto format = sniff_image_format(bytes);
  if (!format) return std::unexpected(unrecognised());
  switch (*format) {
    case ImageFormat::png:
      return detail::decode_png(bytes, limits);
    case ImageFormat::jpeg:
      return detail::decode_jpeg(bytes, limits);
    case ImageFormat::webp:
      return detail::decode_webp(bytes, limits);
    case ImageFormat::gif:
      return detail::decode_gif(bytes, limits);
  }
  return std::unexpected(unrecognised());
}

DecodedImage crop_image(const DecodedImage& image, std::uint32_t x, std::uint32_t y,
                        std::uint32_t width, std::uint32_t height) {
  DecodedImage window = detail::blank_image(width, height);
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::size_t from = (std::size_t{y + row} * image.width + x) * 4;
    std::memcpy(window.rgba.data() + row * row_bytes, image.rgba.data() + from, row_bytes);
  }
  return window;
}

DecodedImage place_on_canvas(const DecodedImage& image, std::uint32_t canvas_width,
                             std::uint32_t canvas_height, std::uint32_t x, std::uint32_t y) {
  DecodedImage canvas = detail::blank_image(canvas_width, canvas_height);
  if (x >= canvas_width || y >= canvas_height) return canvas;
  const std::uint32_t width = std::min(image.width, canvas_width - x);
  const std::uint32_t height = std::min(image.height, canvas_height - y);
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(canvas.rgba.data() + (std::size_t{y + row} * canvas_width + x) * 4,
                image.rgba.data() + std::size_t{row} * image.width * 4, std::size_t{width} * 4);
  }
  return canvas;
}

}  // namespace tessarix::images

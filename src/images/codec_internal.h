// What the per-format decoders share inside the images library: the canvas check every decoder
// runs on its header before it allocates pixels, and the decoders themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "images/image_codec.h"

namespace tessarix::images::detail {

DecodeError decode_error(DecodeFailure failure, std::string message);

// Refuses a canvas of no pixels (corrupt) or one beyond the limits (too_large); the sides are
// 64-bit so that a header's claim cannot overflow the product.
std::expected<void, DecodeError> check_canvas(std::uint64_t width, std::uint64_t height,
                                              const DecodeLimits& limits);

// A blank (fully transparent) canvas of the checked size.
DecodedImage blank_image(std::uint32_t width, std::uint32_t height);

std::expected<ImageSize, DecodeError> png_size(std::span<const std::uint8_t> bytes);
std::expected<DecodedImage, DecodeError> decode_png(std::span<const std::uint8_t> bytes,
                                                    const DecodeLimits& limits);

std::expected<ImageSize, DecodeError> jpeg_size(std::span<const std::uint8_t> bytes);
std::expected<DecodedImage, DecodeError> decode_jpeg(std::span<const std::uint8_t> bytes,
                                                     const DecodeLimits& limits);

std::expected<ImageSize, DecodeError> webp_size(std::span<const std::uint8_t> bytes);
std::expected<DecodedImage, DecodeError> decode_webp(std::span<const std::uint8_t> bytes,
                                                     const DecodeLimits& limits);

std::expected<ImageSize, DecodeError> gif_size(std::span<const std::uint8_t> bytes);
std::expected<DecodedImage, DecodeError> decode_gif(std::span<const std::uint8_t> bytes,
                                                    const DecodeLimits& limits);

}  // namespace tessarix::images::detail

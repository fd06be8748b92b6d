// PNG through libpng's simplified API, which keeps libpng's longjmp error handling inside the
// library: every failure comes back as a flag and the message in png_image.
#include <png.h>

#include <cstring>

#include "images/codec_internal.h"

namespace tessarix::images::detail {
namespace {

constexpr std::size_t kSignatureBytes = 8;
constexpr std::size_t kIhdrEnd = kSignatureBytes + 8 + 13;

std::uint32_t big_endian_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

DecodeError png_error(const png_image& image) {
  return decode_error(DecodeFailure::corrupt, std::string("PNG: ") + image.message);
}

// Frees what libpng holds for the image on every way out.
struct ImageRelease {
  png_image* image;
  ~ImageRelease() { png_image_free(image); }
};

}  // namespace

std::expected<ImageSize, DecodeError> png_size(std::span<const std::uint8_t> bytes) {
  // The first chunk of every PNG is IHDR, whose first eight bytes are the width and height.
  if (bytes.size() < kIhdrEnd || std::memcmp(bytes.data() + kSignatureBytes + 4, "IHDR", 4) != 0) {
    return std::unexpected(decode_error(DecodeFailure::corrupt, "PNG: no IHDR chunk"));
  }
  return ImageSize{big_endian_at(bytes, kSignatureBytes + 8),
                   big_endian_at(bytes, kSignatureBytes + 12)};
}

std::expected<DecodedImage, DecodeError> decode_png(std::span<const std::uint8_t> bytes,
                                                    const DecodeLimits& limits) {
  // The header's own claim is checked before libpng looks at anything else.
  const auto size = png_size(bytes);
  if (!size) return std::unexpected(size.error());
  if (auto fits = check_canvas(size->width, size->height, limits); !fits) {
    return std::unexpected(fits.error());
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ImageRelease release{&image};
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return std::unexpected(png_error(image));
  }
  if (auto fits = check_canvas(image.width, image.height, limits); !fits) {
    return std::unexpected(fits.error());
  }
  image.format = PNG_FORMAT_RGBA;
  DecodedImage decoded = blank_image(image.width, image.height);
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
    return std::unexpected(png_error(image));
  }
  return decoded;
}

}  // namespace tessarix::images::detail

namespace tessarix::images {

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const DecodedImage& image) {
  using detail::ImageRelease;
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return std::unexpected("PNG: the picture has no pixels or a wrong pixel count");
  }
  png_image header;
  std::memset(&header, 0, sizeof header);
  header.version = PNG_IMAGE_VERSION;
  header.width = image.width;
  header.height = image.height;
  header.format = PNG_FORMAT_RGBA;
  ImageRelease release{&header};
  // The bound libpng gives for the worst case (no compression at all); shrunk afterwards.
  png_alloc_size_t length = PNG_IMAGE_PNG_SIZE_MAX(header);
  std::vector<std::uint8_t> encoded(length);
  if (!png_image_write_to_memory(&header, encoded.data(), &length, 0, image.rgba.data(), 0,
                                 nullptr)) {
    return std::unexpected(std::string("PNG: ") + header.message);
  }
  encoded.resize(length);
  encoded.shrink_to_fit();
  return encoded;
}

}  // namespace tessarix::images

// Pictures made in memory for the codec and icon tests and the icon benchmark: flat, patterned
// and photo-like RGBA canvases and their encodings as PNG, JPEG, lossless WebP and GIF (through
// the system encoders), plus the header patches that make a small file claim a huge canvas.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "images/image_codec.h"

namespace tessarix::testing_support {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

inline images::DecodedImage flat_picture(std::uint32_t width, std::uint32_t height, Rgba colour) {
  images::DecodedImage image{width, height, {}};
  image.rgba.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    image.rgba.insert(image.rgba.end(), {colour.r, colour.g, colour.b, colour.a});
  }
  return image;
}

inline Rgba pixel_at(const images::DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
  return Rgba{p[0], p[1], p[2], p[3]};
}

inline void set_pixel(images::DecodedImage& image, std::uint32_t x, std::uint32_t y, Rgba c) {
  std::uint8_t* p = image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

// Opaque, every pixel different: a colour ramp that a wrong row or column order would show.
inline images::DecodedImage ramp_picture(std::uint32_t width, std::uint32_t height) {
  images::DecodedImage image = flat_picture(width, height, {});
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      set_pixel(image, x, y,
                {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 13),
                 static_cast<std::uint8_t>((x + y) * 3), 255});
    }
  }
  return image;
}

// Photo-like: smooth colour fields with `grain` levels of pseudo-random texture (0 for none), so
// the codecs work as they would on a real picture. Deterministic.
inline images::DecodedImage photo_like_picture(std::uint32_t width, std::uint32_t height,
                                               std::uint32_t grain) {
  images::DecodedImage image{width, height,
                             std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const std::uint32_t jitter = grain ? (noise >> 16) % grain : 0;
      std::uint8_t* px = image.rgba.data() + (std::size_t{y} * width + x) * 4;
      px[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 300.0) + jitter);
      px[1] = static_cast<std::uint8_t>(128 + 90 * std::cos(y / 250.0) + jitter);
      px[2] = static_cast<std::uint8_t>((x + y) / 32 + jitter);
      px[3] = 255;
    }
  }
  return image;
}

inline Bytes png_of(const images::DecodedImage& image) {
  auto png = images::encode_png(image);
  if (!png) throw std::runtime_error(png.error());
  return *png;
}

// Baseline JPEG of the picture's colour (alpha dropped) through libjpeg; the test pictures never
// make the encoder fail.
inline Bytes jpeg_of(const images::DecodedImage& image, int quality = 90) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(image.rgba.data() + std::size_t{info.next_scanline} * image.width * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

inline Bytes webp_lossless_of(const images::DecodedImage& image) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), static_cast<int>(image.width),
                                                  static_cast<int>(image.height),
                                                  static_cast<int>(image.width * 4), &out);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

inline Bytes webp_lossy_of(const images::DecodedImage& image) {
  std::uint8_t* out = nullptr;
  const std::size_t size =
      WebPEncodeRGBA(image.rgba.data(), static_cast<int>(image.width),
                     static_cast<int>(image.height), static_cast<int>(image.width * 4), 90, &out);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

// One GIF frame of palette indices (row-major, natural row order) on a screen of the same size;
// `transparent` marks one index transparent, `interlaced` writes the rows in the four passes.
struct GifPicture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<Rgba> palette;  // up to 256 colours
  std::vector<std::uint8_t> indices;
  int transparent = -1;
  bool interlaced = false;
};

inline int write_to_bytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* bytes = static_cast<Bytes*>(gif->UserData);
  bytes->insert(bytes->end(), data, data + length);
  return length;
}

inline Bytes gif_of(const GifPicture& picture) {
  Bytes bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, write_to_bytes, &error);
  if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
  int colours = 2;
  while (colours < static_cast<int>(picture.palette.size())) colours *= 2;
  ColorMapObject* map = GifMakeMapObject(colours, nullptr);
  for (std::size_t i = 0; i < picture.palette.size(); ++i) {
    map->Colors[i] = {picture.palette[i].r, picture.palette[i].g, picture.palette[i].b};
  }
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, picture.width, picture.height, 8, 0, map);
  if (picture.transparent >= 0) {
    GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(picture.transparent)};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  }
  EGifPutImageDesc(gif, 0, 0, picture.width, picture.height, picture.interlaced, nullptr);
  std::vector<int> rows;
  if (picture.interlaced) {
    const int start[] = {0, 4, 2, 1};
    const int step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int row = start[pass]; row < picture.height; row += step[pass]) rows.push_back(row);
    }
  } else {
    for (int row = 0; row < picture.height; ++row) rows.push_back(row);
  }
  for (const int row : rows) {
    std::vector<GifPixelType> line(picture.indices.begin() + row * picture.width,
                                   picture.indices.begin() + (row + 1) * picture.width);
    EGifPutLine(gif, line.data(), picture.width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

inline void put_u16_be(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

inline void put_u32_be(Bytes& bytes, std::size_t at, std::uint32_t value) {
  put_u16_be(bytes, at, value >> 16);
  put_u16_be(bytes, at + 2, value & 0xFFFF);
}

// The IHDR of a PNG rewritten to claim width x height (its CRC left stale: the claim must be
// refused before the CRC matters).
inline Bytes png_claiming(Bytes png, std::uint32_t width, std::uint32_t height) {
  put_u32_be(png, 16, width);
  put_u32_be(png, 20, height);
  return png;
}

// The first SOF marker of a JPEG rewritten to claim width x height.
inline Bytes jpeg_claiming(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)) {
      put_u16_be(jpeg, at + 5, height);
      put_u16_be(jpeg, at + 7, width);
      return jpeg;
    }
  }
  throw std::runtime_error("no SOF marker");
}

// The logical screen of a GIF rewritten (little-endian, right after the signature).
inline Bytes gif_claiming(Bytes gif, std::uint16_t width, std::uint16_t height) {
  gif[6] = static_cast<std::uint8_t>(width);
  gif[7] = static_cast<std::uint8_t>(width >> 8);
  gif[8] = static_cast<std::uint8_t>(height);
  gif[9] = static_cast<std::uint8_t>(height >> 8);
  return gif;
}

// A lossy WebP's key-frame size fields (14 bits each, scale bits zero).
inline Bytes webp_lossy_claiming(Bytes webp, std::uint16_t width, std::uint16_t height) {
  if (std::memcmp(webp.data() + 12, "VP8 ", 4) != 0) throw std::runtime_error("not simple VP8");
  webp[26] = static_cast<std::uint8_t>(width);
  webp[27] = static_cast<std::uint8_t>(width >> 8) & 0x3F;
  webp[28] = static_cast<std::uint8_t>(height);
  webp[29] = static_cast<std::uint8_t>(height >> 8) & 0x3F;
  return webp;
}

inline std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace tessarix::testing_support

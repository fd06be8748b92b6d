// GIF through giflib, first frame only, read record by record: DGifSlurp would allocate every
// frame at the size its descriptor claims, so the frames are never slurped. The canvas is the
// logical screen; frame pixels outside it are cut off and uncovered pixels stay transparent.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "images/codec_internal.h"

namespace tessarix::images::detail {
namespace {

struct MemorySource {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

extern "C" int read_from_memory(GifFileType* gif, GifByteType* into, int length) {
  auto* source = static_cast<MemorySource*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t count =
      std::min(static_cast<std::size_t>(length), source->bytes.size() - source->offset);
  std::memcpy(into, source->bytes.data() + source->offset, count);
  source->offset += count;
  return static_cast<int>(count);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifClose>;

DecodeError gif_error(int code) {
  const char* text = GifErrorString(code);
  return decode_error(DecodeFailure::corrupt,
                      std::string("GIF: ") + (text ? text : "unknown error"));
}

std::expected<GifHandle, DecodeError> open_gif(MemorySource& source) {
  int error = 0;
  GifHandle gif(DGifOpen(&source, read_from_memory, &error));
  if (!gif) return std::unexpected(gif_error(error));
  return gif;
}

struct Transparency {
  bool present = false;
  int index = -1;
};

// A graphic control extension before the first frame says which colour index is transparent.
std::expected<Transparency, DecodeError> read_extension(GifFileType* gif, Transparency current) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
    return std::unexpected(gif_error(gif->Error));
  }
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0) {
    current = Transparency{true, block[4]};
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
      return std::unexpected(gif_error(gif->Error));
    }
  }
  return current;
}

// The rows of an interlaced frame arrive in four passes.
std::vector<std::uint32_t> row_order(std::uint32_t height, bool interlaced) {
  std::vector<std::uint32_t> rows;
  rows.reserve(height);
  if (!interlaced) {
    for (std::uint32_t row = 0; row < height; ++row) rows.push_back(row);
    return rows;
  }
  constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
  constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (std::uint32_t row = kStart[pass]; row < height; row += kStep[pass]) rows.push_back(row);
  }
  return rows;
}

std::expected<DecodedImage, DecodeError> read_frame(GifFileType* gif, const DecodeLimits& limits,
                                                    Transparency transparency) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
  const GifImageDesc& frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
    return std::unexpected(decode_error(DecodeFailure::corrupt, "GIF: frame has no pixels"));
  }
  if (auto fits = check_canvas(static_cast<std::uint64_t>(frame.Width),
                               static_cast<std::uint64_t>(frame.Height), limits);
      !fits) {
    return std::unexpected(fits.error());
  }
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr || colours->Colors == nullptr) {
    return std::unexpected(decode_error(DecodeFailure::corrupt, "GIF: no colour table"));
  }

  const auto canvas_width = static_cast<std::uint32_t>(gif->SWidth);
  const auto canvas_height = static_cast<std::uint32_t>(gif->SHeight);
  DecodedImage image = blank_image(canvas_width, canvas_height);
  const auto width = static_cast<std::uint32_t>(frame.Width);
  const auto left = static_cast<std::uint32_t>(frame.Left);
  const auto top = static_cast<std::uint32_t>(frame.Top);
  std::vector<GifPixelType> line(width);
  for (const std::uint32_t row :
       row_order(static_cast<std::uint32_t>(frame.Height), frame.Interlace)) {
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
      return std::unexpected(gif_error(gif->Error));
    }
    const std::uint32_t y = top + row;
    if (y >= canvas_height) continue;
    for (std::uint32_t column = 0; column < width && left + column < canvas_width; ++column) {
      const int index = line[column];
      // Indices past the colour table are shown as transparent, like the transparent one.
      if ((transparency.present && index == transparency.index) || index >= colours->ColorCount) {
        continue;
      }
      const GifColorType& colour = colours->Colors[index];
      std::uint8_t* px = image.rgba.data() + (std::size_t{y} * canvas_width + left + column) * 4;
      px[0] = colour.Red;
      px[1] = colour.Green;
      px[2] = colour.Blue;
      px[3] = 255;
    }
  }
  return image;
}

}  // namespace

std::expected<ImageSize, DecodeError> gif_size(std::span<const std::uint8_t> bytes) {
  MemorySource source{bytes};
  auto gif = open_gif(source);
  if (!gif) return std::unexpected(gif.error());
  return ImageSize{static_cast<std::uint32_t>(std::max(0, (*gif)->SWidth)),
                   static_cast<std::uint32_t>(std::max(0, (*gif)->SHeight))};
}

std::expected<DecodedImage, DecodeError> decode_gif(std::span<const std::uint8_t> bytes,
                                                    const DecodeLimits& limits) {
  MemorySource source{bytes};
  auto opened = open_gif(source);
  if (!opened) return std::unexpected(opened.error());
  GifFileType* gif = opened->get();
  if (auto fits = check_canvas(static_cast<std::uint64_t>(std::max(0, gif->SWidth)),
                               static_cast<std::uint64_t>(std::max(0, gif->SHeight)), limits);
      !fits) {
    return std::unexpected(fits.error());
  }
  Transparency transparency;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        return read_frame(gif, limits, transparency);
      case EXTENSION_RECORD_TYPE: {
        auto next = read_extension(gif, transparency);
        if (!next) return std::unexpected(next.error());
        transparency = *next;
        break;
      }
      case TERMINATE_RECORD_TYPE:
        return std::unexpected(decode_error(DecodeFailure::corrupt, "GIF: no frame"));
      case UNDEFINED_RECORD_TYPE:
      case SCREEN_DESC_RECORD_TYPE:
        return std::unexpected(decode_error(DecodeFailure::corrupt, "GIF: unexpected record"));
    }
  }
}

}  // namespace tessarix::images::detail

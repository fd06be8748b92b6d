// JPEG through libjpeg-turbo. libjpeg reports fatal errors by calling error_exit, which here
// longjmps back to the setjmp of the stage that was running. Those stage functions therefore
// hold only trivially destructible locals: a longjmp across a C++ object would skip its
// destructor. The pixel buffer is allocated between the stages, outside any setjmp frame.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "images/codec_internal.h"

namespace tessarix::images::detail {
namespace {

struct JpegErrors {
  jpeg_error_mgr manager;  // first, so that the library's pointer converts back
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool data_ended_early;
};

extern "C" void jpeg_fail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings are not printed; a file cut short (libjpeg pads it with grey) is remembered and
// refused after the decode, the other warnings (stray bytes between markers) are tolerated as
// every viewer does.
extern "C" void jpeg_note(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) errors->data_ended_early = true;
}

extern "C" void jpeg_silent(j_common_ptr) {}

// The decompressor with its error manager; destroyed on every way out of decode_jpeg.
struct JpegDecoder {
  jpeg_decompress_struct info;
  JpegErrors errors;

  JpegDecoder() {
    std::memset(&info, 0, sizeof info);
    std::memset(&errors, 0, sizeof errors);
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fail;
    errors.manager.emit_message = jpeg_note;
    errors.manager.output_message = jpeg_silent;
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  ~JpegDecoder() { jpeg_destroy_decompress(&info); }
};

// Stage one: the markers up to the first scan, which give the size and the colour space.
bool read_header(jpeg_decompress_struct* info, JpegErrors* errors, const std::uint8_t* data,
                 std::size_t size) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_CreateDecompress(info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  jpeg_read_header(info, TRUE);
  return true;
}

// Stage two: every scanline into `pixels` (4 bytes a pixel, `width` pixels a row).
bool read_pixels(jpeg_decompress_struct* info, JpegErrors* errors, std::uint8_t* pixels,
                 JDIMENSION width, JDIMENSION height) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_start_decompress(info);
  if (info->output_width != width || info->output_height != height ||
      info->output_components != 4) {
    std::snprintf(errors->message, sizeof errors->message, "unexpected output layout");
    return false;
  }
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = pixels + std::size_t{info->output_scanline} * width * 4;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return true;
}

DecodeError jpeg_error(const JpegErrors& errors) {
  return decode_error(DecodeFailure::corrupt, std::string("JPEG: ") + errors.message);
}

bool is_cmyk(J_COLOR_SPACE space) {
  return space == JCS_CMYK || space == JCS_YCCK;
}

// Adobe writes CMYK inverted (0 is full ink); others write it plain.
void cmyk_to_rgba(DecodedImage& image, bool inverted) {
  for (std::size_t at = 0; at < image.rgba.size(); at += 4) {
    std::uint8_t* px = image.rgba.data() + at;
    const unsigned k = inverted ? px[3] : 255u - px[3];
    for (int channel = 0; channel < 3; ++channel) {
      const unsigned c = inverted ? px[channel] : 255u - px[channel];
      px[channel] = static_cast<std::uint8_t>((c * k + 127) / 255);
    }
    px[3] = 255;
  }
}

}  // namespace

std::expected<ImageSize, DecodeError> jpeg_size(std::span<const std::uint8_t> bytes) {
  JpegDecoder decoder;
  if (!read_header(&decoder.info, &decoder.errors, bytes.data(), bytes.size())) {
    return std::unexpected(jpeg_error(decoder.errors));
  }
  return ImageSize{decoder.info.image_width, decoder.info.image_height};
}

std::expected<DecodedImage, DecodeError> decode_jpeg(std::span<const std::uint8_t> bytes,
                                                     const DecodeLimits& limits) {
  JpegDecoder decoder;
  if (!read_header(&decoder.info, &decoder.errors, bytes.data(), bytes.size())) {
    return std::unexpected(jpeg_error(decoder.errors));
  }
  const JDIMENSION width = decoder.info.image_width;
  const JDIMENSION height = decoder.info.image_height;
  if (auto fits = check_canvas(width, height, limits); !fits) return std::unexpected(fits.error());

  const bool cmyk = is_cmyk(decoder.info.jpeg_color_space);
  decoder.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  DecodedImage image = blank_image(width, height);
  if (!read_pixels(&decoder.info, &decoder.errors, image.rgba.data(), width, height)) {
    return std::unexpected(jpeg_error(decoder.errors));
  }
  if (decoder.errors.data_ended_early) {
    return std::unexpected(
        decode_error(DecodeFailure::corrupt, "JPEG: data ends before the picture does"));
  }
  if (cmyk) cmyk_to_rgba(image, decoder.info.saw_Adobe_marker != 0);
  return image;
}

}  // namespace tessarix::images::detail

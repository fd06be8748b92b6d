// WebP through libwebp: a still picture decoded straight into our buffer, an animation through
// the demuxer for its first frame. The canvas is checked from the bitstream's features before
// either allocates anything.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "images/codec_internal.h"

namespace tessarix::images::detail {
namespace {

std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
  }
  return "unknown error";
}

DecodeError webp_error(std::string reason) {
  return decode_error(DecodeFailure::corrupt, "WebP: " + std::move(reason));
}

std::expected<WebPBitstreamFeatures, DecodeError> features_of(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected(webp_error(status_text(status)));
  return features;
}

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

std::expected<DecodedImage, DecodeError> first_frame(std::span<const std::uint8_t> bytes,
                                                     const DecodeLimits& limits) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(webp_error("demuxer version"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return std::unexpected(webp_error("animation could not be read"));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) {
    return std::unexpected(webp_error("animation could not be read"));
  }
  if (auto fits = check_canvas(info.canvas_width, info.canvas_height, limits); !fits) {
    return std::unexpected(fits.error());
  }
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || frame == nullptr) {
    return std::unexpected(webp_error("first frame could not be decoded"));
  }
  DecodedImage image = blank_image(info.canvas_width, info.canvas_height);
  std::memcpy(image.rgba.data(), frame, image.rgba.size());
  return image;
}

}  // namespace

std::expected<ImageSize, DecodeError> webp_size(std::span<const std::uint8_t> bytes) {
  auto features = features_of(bytes);
  if (!features) return std::unexpected(features.error());
  return ImageSize{static_cast<std::uint32_t>(features->width),
                   static_cast<std::uint32_t>(features->height)};
}

std::expected<DecodedImage, DecodeError> decode_webp(std::span<const std::uint8_t> bytes,
                                                     const DecodeLimits& limits) {
  auto features = features_of(bytes);
  if (!features) return std::unexpected(features.error());
  // For an animation these are the canvas of the extended header.
  if (features->width <= 0 || features->height <= 0) {
    return std::unexpected(decode_error(DecodeFailure::corrupt, "picture has no pixels"));
  }
  if (auto fits = check_canvas(static_cast<std::uint64_t>(features->width),
                               static_cast<std::uint64_t>(features->height), limits);
      !fits) {
    return std::unexpected(fits.error());
  }
  if (features->has_animation) return first_frame(bytes, limits);

  const auto width = static_cast<std::uint32_t>(features->width);
  const auto height = static_cast<std::uint32_t>(features->height);
  DecodedImage image = blank_image(width, height);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected(webp_error("decoder version"));
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.rgba.data();
  config.output.u.RGBA.stride = static_cast<int>(width * 4);
  config.output.u.RGBA.size = image.rgba.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected(webp_error(status_text(status)));
  return image;
}

}  // namespace tessarix::images::detail

// Separable resampling: a horizontal pass into a float buffer, then a vertical pass back to
// bytes. Colour is premultiplied by alpha while it is filtered and divided out at the end, so a
// transparent pixel's hidden colour never bleeds into its neighbours.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "images/codec_internal.h"
#include "images/image_codec.h"

namespace tessarix::images {
namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double angle = std::numbers::pi * x;
  return std::sin(angle) / angle;
}

double filter_radius(ResizeFilter filter) {
  switch (filter) {
    case ResizeFilter::lanczos3:
      return 3.0;
    case ResizeFilter::triangle:
      return 1.0;
  }
  return 1.0;
}

double filter_weight(ResizeFilter filter, double x) {
  x = std::abs(x);
  switch (filter) {
    case ResizeFilter::lanczos3:
      return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
    case ResizeFilter::triangle:
      return x < 1.0 ? 1.0 - x : 0.0;
  }
  return 0.0;
}

// For every output position, the first input position it reads and its normalised weights,
// `taps` of them a position (the unused tail of a short window is zero).
struct Contributions {
  std::vector<std::uint32_t> first;
  std::vector<float> weights;
  std::uint32_t taps = 0;
};

// Output positions `offset` .. `offset + count` of a resampling from `from` to `to` positions.
Contributions contributions_for(std::uint32_t from, std::uint32_t to, std::uint32_t offset,
                                std::uint32_t count, ResizeFilter filter) {
  const double ratio = static_cast<double>(from) / to;
  // Shrinking widens the kernel so that every input pixel contributes.
  const double scale = std::max(1.0, ratio);
  const double support = filter_radius(filter) * scale;
  Contributions result;
  result.taps = static_cast<std::uint32_t>(std::ceil(support * 2.0)) + 1;
  result.first.resize(count);
  result.weights.assign(std::size_t{count} * result.taps, 0.0F);
  std::vector<double> raw(result.taps);
  for (std::uint32_t out = 0; out < count; ++out) {
    const double centre = (static_cast<double>(offset) + out + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - support));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t begin = std::max<std::int64_t>(0, left);
    const std::int64_t end =
        std::min<std::int64_t>({static_cast<std::int64_t>(from), right, begin + result.taps});
    double sum = 0.0;
    for (std::int64_t in = begin; in < end; ++in) {
      raw[static_cast<std::size_t>(in - begin)] =
          filter_weight(filter, (static_cast<double>(in) + 0.5 - centre) / scale);
      sum += raw[static_cast<std::size_t>(in - begin)];
    }
    result.first[out] = static_cast<std::uint32_t>(begin);
    float* weights = result.weights.data() + std::size_t{out} * result.taps;
    if (sum == 0.0 || end <= begin) {
      // Only reachable for degenerate windows at an edge: take the nearest pixel.
      result.first[out] = static_cast<std::uint32_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(from) - 1, static_cast<std::int64_t>(centre)));
      weights[0] = 1.0F;
      continue;
    }
    for (std::int64_t in = begin; in < end; ++in) {
      weights[in - begin] = static_cast<float>(raw[static_cast<std::size_t>(in - begin)] / sum);
    }
  }
  return result;
}

bool is_opaque(const DecodedImage& image) {
  for (std::size_t at = 3; at < image.rgba.size(); at += 4) {
    if (image.rgba[at] != 255) return false;
  }
  return true;
}

std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0F, 255.0F)));
}

}  // namespace

DecodedImage resize_image(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                          ResizeFilter filter) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  return resize_window(image, ImageSize{width, height}, 0, 0, ImageSize{width, height}, filter);
}

DecodedImage resize_window(const DecodedImage& image, ImageSize scaled, std::uint32_t left,
                           std::uint32_t top, ImageSize window, ResizeFilter filter) {
  const std::uint32_t width = window.width;
  const std::uint32_t height = window.height;
  const Contributions across = contributions_for(image.width, scaled.width, left, width, filter);
  const Contributions down = contributions_for(image.height, scaled.height, top, height, filter);
  const bool opaque = is_opaque(image);

  // Pass one: the input rows that the window reads, filtered across into `width` premultiplied
  // float pixels each.
  const std::uint32_t row_begin = *std::min_element(down.first.begin(), down.first.end());
  std::uint32_t row_end = row_begin;
  for (std::uint32_t out = 0; out < height; ++out) {
    row_end = std::max(row_end, std::min(image.height, down.first[out] + down.taps));
  }
  std::vector<float> between(std::size_t{width} * (row_end - row_begin) * 4);
  std::vector<float> row(std::size_t{image.width} * 4);
  for (std::uint32_t y = row_begin; y < row_end; ++y) {
    const std::uint8_t* source = image.rgba.data() + std::size_t{y} * image.width * 4;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const float alpha = opaque ? 1.0F : source[x * 4 + 3] / 255.0F;
      row[x * 4 + 0] = source[x * 4 + 0] * alpha;
      row[x * 4 + 1] = source[x * 4 + 1] * alpha;
      row[x * 4 + 2] = source[x * 4 + 2] * alpha;
      row[x * 4 + 3] = source[x * 4 + 3];
    }
    float* target = between.data() + std::size_t{y - row_begin} * width * 4;
    for (std::uint32_t out = 0; out < width; ++out) {
      const float* weights = across.weights.data() + std::size_t{out} * across.taps;
      const std::uint32_t first = across.first[out];
      const std::uint32_t taps = std::min(across.taps, image.width - first);
      float sum[4] = {0.0F, 0.0F, 0.0F, 0.0F};
      const float* pixel = row.data() + std::size_t{first} * 4;
      for (std::uint32_t tap = 0; tap < taps; ++tap, pixel += 4) {
        for (int channel = 0; channel < 4; ++channel) sum[channel] += weights[tap] * pixel[channel];
      }
      std::copy(sum, sum + 4, target + std::size_t{out} * 4);
    }
  }

  // Pass two: the rows combined down, then alpha divided out.
  DecodedImage result{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::vector<float> sums(std::size_t{width} * 4);
  for (std::uint32_t out = 0; out < height; ++out) {
    std::fill(sums.begin(), sums.end(), 0.0F);
    const float* weights = down.weights.data() + std::size_t{out} * down.taps;
    const std::uint32_t first = down.first[out];
    const std::uint32_t taps = std::min(down.taps, image.height - first);
    for (std::uint32_t tap = 0; tap < taps; ++tap) {
      const float weight = weights[tap];
      if (weight == 0.0F) continue;
      const float* source = between.data() + std::size_t{first + tap - row_begin} * width * 4;
      for (std::size_t at = 0; at < sums.size(); ++at) sums[at] += weight * source[at];
    }
    std::uint8_t* target = result.rgba.data() + std::size_t{out} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* px = sums.data() + std::size_t{x} * 4;
      const float alpha = std::clamp(px[3], 0.0F, 255.0F);
      std::uint8_t* into = target + std::size_t{x} * 4;
      into[3] = to_byte(alpha);
      if (opaque) {
        for (int channel = 0; channel < 3; ++channel) into[channel] = to_byte(px[channel]);
        continue;
      }
      if (into[3] == 0) {
        into[0] = into[1] = into[2] = 0;
        continue;
      }
      // The filter's negative lobes can leave colour above its alpha; it is clamped first.
      for (int channel = 0; channel < 3; ++channel) {
        into[channel] = to_byte(std::clamp(px[channel], 0.0F, alpha) * 255.0F / alpha);
      }
    }
  }
  return result;
}

}  // namespace tessarix::images

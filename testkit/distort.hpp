#pragma once
// Deterministic distortions of test kit images. Each returns a new 1-channel image (colour
// input is read as gray) except to_channels, and maps `quad` along with the pixels.
#include <array>
#include <cstdint>

#include "testkit/image.hpp"

namespace quorvel::testkit {

// Resizes by factor (> 0): area averaging when shrinking, bilinear when enlarging.
// The new size is round(width * factor) x round(height * factor), at least 1 x 1.
Image scale(const Image& img, double factor);

// Rotates about the centre by degrees, clockwise as seen on screen (x right, y down).
// The canvas grows to hold the whole rotated image; uncovered pixels get background.
Image rotate(const Image& img, double degrees, std::uint8_t background = 255);

// Maps the whole image (its corners top-left, top-right, bottom-right, bottom-left) onto
// target_corners in a new out_w x out_h canvas by a projective transform (2 x 2 supersampled).
Image perspective(const Image& img, const std::array<PointD, 4>& target_corners, std::size_t out_w,
                  std::size_t out_h, std::uint8_t background = 255);

// Gaussian blur with standard deviation sigma pixels (sigma <= 0: unchanged copy).
Image blur(const Image& img, double sigma);

// Passes of a 3 x 3 box filter (the mean of each pixel's neighbourhood, edges repeated), as a
// simple camera or print blur.
Image box_blur(const Image& img, std::size_t passes);
// Bars printed thin: every dark run of every row loses `pixels` on each side (a horizontal
// lightest-of filter), so an upright linear symbol's bars come out narrower than its spaces.
Image thin_bars(const Image& img, std::size_t pixels);
// Adds uniform noise in [-amplitude, amplitude] to every sample (splitmix64 seeded by seed).
Image noise(const Image& img, double amplitude, std::uint64_t seed);

// v * gain + offset, rounded and clamped to [0, 255].
Image contrast(const Image& img, double gain, double offset);

// Copies img onto a canvas_w x canvas_h canvas of background with its top-left at (x, y);
// parts outside the canvas are clipped.
Image place(const Image& img, std::size_t canvas_w, std::size_t canvas_h, long x, long y,
            std::uint8_t background = 255);

// Draws a few gray rectangles and text-like blobs, all outside the symbol's quad grown by a
// margin (so the quiet zone stays clean).
Image clutter(const Image& img, std::uint64_t seed);

// Rows of text-like glyph strokes of gray `ink` over the whole image except the quad's bounding
// box grown by `margin` pixels: print around a symbol whose quiet zone is `margin` wide and no
// wider.
Image strokes_beyond(const Image& img, double margin, std::uint8_t ink, std::uint64_t seed);

// A keystone, as a label seen a little from its right or left: the quad's right edge leans by
// `shift` pixels along the bars (its top moved right by about half, its bottom left), the left
// edge stays upright. A projective map onto a canvas wide enough to hold the image.
Image keystone(const Image& img, double shift, std::uint8_t background = 255);

// Converts to 1, 3 (R = G = B) or 4 channels, with extra_stride_bytes of padding per row
// (filled with 0xA5, so a reader that looks at padding sees garbage). alpha is the 4th byte;
// alpha < 0 fills it with arbitrary deterministic values.
Image to_channels(const Image& img, std::uint32_t channels, std::size_t extra_stride_bytes = 0,
                  int alpha = 255);

// Paints over a square block of a square symbol of `modules` modules per side: modules
// [column, column + size) x [row, row + size), located through img.quad (a projective map of
// the symbol square), filled with value. E.g. (0, 0, 8) covers the top-left finder with its
// separator. The quad is kept.
Image paint_modules(const Image& img, std::size_t modules, std::size_t column, std::size_t row,
                    std::size_t size, std::uint8_t value = 255);
// Bends the symbol as if printed on a cylinder: within the quad's span, every column is
// shifted down by amplitude * sin(pi * t) pixels, t running 0 .. 1 across the quad's width
// (about_vertical_axis: rows arc), or every row is shifted right by the same amount with t
// running down the quad's height (otherwise: columns arc). Negative amplitudes bend the
// other way. The quad's corners stay where they are.
Image cylinder(const Image& img, double amplitude, bool about_vertical_axis, std::uint8_t background = 255);
}  // namespace quorvel::testkit

#include "native-core/image/lib.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "common/numeric.hpp"
#include "native-core/image/buffer.hpp"
#include "native-core/image/preprocess.hpp"

namespace QUORVEL_NATIVE_NS {

namespace {

// Columns the vertical pass of the box threshold carries at once: their running sums stay in
// the second-level cache however wide the image is (an image of this width or less is one
// block, its rows read in order).
constexpr std::int64_t box_column_block = 8192;

// s after `count` times s = s + a, each sum rounded as it is added.
double repeated_sum(double s, double a, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) s += a;
  return s;
}

// sum[x] after `count` times sum[x] += add[x], for every x < n. Sixteen columns' additions run
// side by side in registers, each column's in its own order, so the chains overlap instead of
// waiting on one another or on memory.
void repeated_sums(double* sum, const double* add, std::int64_t n, std::int64_t count) {
  constexpr std::int64_t lanes = 16;
  std::int64_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    double s[lanes], a[lanes];
    for (std::int64_t k = 0; k < lanes; ++k) s[k] = sum[x + k], a[k] = add[x + k];
    for (std::int64_t i = 0; i < count; ++i)
      for (std::int64_t k = 0; k < lanes; ++k) s[k] += a[k];
    for (std::int64_t k = 0; k < lanes; ++k) sum[x + k] = s[k];
  }
  for (; x < n; ++x) sum[x] = repeated_sum(sum[x], add[x], count);
}

// f(std::integral_constant<std::int64_t, W>{}) for a width w of 1, 2 or 3, so that the loops
// across a row that short are unrolled.
template <typename F>
void narrow_width(std::int64_t w, F&& f) {
  if (w == 1)
    f(std::integral_constant<std::int64_t, 1>{});
  else if (w == 2)
    f(std::integral_constant<std::int64_t, 2>{});
  else
    f(std::integral_constant<std::int64_t, 3>{});
}

}  // namespace

std::optional<Kernel> Kernel::create(std::uint64_t width, std::uint64_t height) {
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels) || pixels == 0 || pixels > max_pixels)
    return std::nullopt;
  Kernel k;
  k.width_ = width;
  k.height_ = height;
  // Everything a run needs is allocated here, so the runs themselves never fail for memory.
  const std::uint64_t widest = preprocess::gaussian_radius(preprocess::max_block);
  if (!buffer::resize(k.input_, pixels) || !buffer::resize(k.output_, pixels) ||
      !buffer::resize(k.scratch_, pixels) ||
      !buffer::resize(k.line_, std::max<std::uint64_t>(preprocess::gaussian_line_length(width, widest),
                                                       box_column_block)) ||
      !buffer::resize(k.unsure_, box_column_block) ||
      !buffer::resize(k.row_table_, preprocess::gaussian_row_table_length(width)) ||
      !buffer::reserve(k.weights_, 2 * widest + 1))
    return std::nullopt;
  // The box threshold's table of column sums, for images wider than any table and shorter
  // than the widest window's half.
  if (height <= preprocess::max_block / 2 && width > 255 * preprocess::min_block &&
      !buffer::reserve(k.table_, 255 * preprocess::max_block + 1))
    return std::nullopt;
  return k;
}


bool Kernel::box_threshold(std::uint64_t size, double offset) {
  if (!preprocess::valid_block(size) || !std::isfinite(offset)) return false;
  const auto w = static_cast<std::int64_t>(width_), h = static_cast<std::int64_t>(height_);
  const auto r = static_cast<std::int64_t>(size / 2);
  const double s = static_cast<double>(size);
  const auto cx = [w](std::int64_t x) { return std::clamp<std::int64_t>(x, 0, w - 1); };
  const auto cy = [h](std::int64_t y) { return std::clamp<std::int64_t>(y, 0, h - 1); };
  const std::uint8_t* in = input_.data();
  double* scratch = scratch_.data();

  // The vertical pass carries running sums of the rows' means (the horizontal pass below),
  // one per column, down the rows. The row means are
  // not whole, so each column sum is formed exactly as a running sum over its window does it:
  // from 0, the rows -r ... r in order, clamped. The r + 1 leading copies of row 0 give a sum
  // that depends only on that row's window total, a whole number of at most 255 size: on an
  // image too short for its window (the copies then cost more than the pixels), the sums of
  // the copies come from a table of those totals, which costs nothing that grows with the
  // width. Columns go in blocks, so their sums stay in cache on a very wide image.
  const std::int64_t middle = std::min(r, h - 1);
  std::int64_t top_copies = r + 1, bottom_copies = r - middle;  // of the first and the last row
  const bool tabled = h <= r && w > 255 * static_cast<std::int64_t>(size);
  if (tabled) {
    // On a one-row image the copies past the bottom are copies of the same row.
    if (h == 1) top_copies += bottom_copies, bottom_copies = 0;
    // Within the capacity reserved at creation. The entries' sums run side by side, their
    // window means staged in the line a block at a time.
    table_.assign(255 * size + 1, 0.0);
    for (std::size_t t0 = 0; t0 < table_.size(); t0 += line_.size()) {
      const std::size_t n = std::min(line_.size(), table_.size() - t0);
      for (std::size_t i = 0; i < n; ++i) line_[i] = static_cast<double>(t0 + i) / s;
      repeated_sums(table_.data() + t0, line_.data(), static_cast<std::int64_t>(n), top_copies);
    }
  }
  // Horizontal running means of every row. The window sums are whole numbers far below
  // 2^53, so every sum is exact in any order: the first window is primed in closed form
  // (the clamped samples left of the row are r + 1 copies of its first pixel, those right of
  // it copies of its last), at a cost of at most the row's width. `store` takes each
  // pixel's window total.
  const auto sweep = [in, scratch, w, h, r, cx](auto&& store) {
    if (w <= 3 && w - 1 <= r) {
      // Rows of one to three pixels, each window across the whole row: its total is the
      // row's sum, r - x copies of the first pixel and x + r - (w - 1) of the last, at a
      // cost below a running sum's set-up on a row this short.
      narrow_width(w, [&](auto width) {
        constexpr std::int64_t W = decltype(width)::value;
        for (std::int64_t y = 0; y < h; ++y) {
          const std::uint8_t* p = in + y * W;
          double all = 0.0;
          for (std::int64_t k = 0; k < W; ++k) all += p[k];
          for (std::int64_t x = 0; x < W; ++x)
            scratch[y * W + x] =
                store(all + static_cast<double>(r - x) * p[0] + static_cast<double>(x + r - (W - 1)) * p[W - 1]);
        }
      });
      return;
    }
    for (std::int64_t y = 0; y < h; ++y) {
      const std::uint8_t* p = in + y * w;
      double* row = scratch + y * w;
      const std::int64_t inner = std::min(r, w - 1);
      double total = static_cast<double>(r + 1) * p[0];
      for (std::int64_t j = 1; j <= inner; ++j) total += p[j];
      total += static_cast<double>(r - inner) * p[w - 1];
      for (std::int64_t x = 0; x < w; ++x) {
        row[x] = store(total);
        total += static_cast<double>(p[cx(x + r + 1)]) - static_cast<double>(p[cx(x - r)]);
      }
    }
  };
  std::uint8_t* out = output_.data();
  if (tabled && h == 1) {
    // One row: its column sums are the table's entries of its window totals, so the sweep
    // stores them in place of the means, and the row's comparison is all that is left.
    sweep([&](double total) { return table_[quorvel::numeric::saturate<std::size_t>(total)]; });
    for (std::int64_t x = 0; x < w; ++x) out[x] = static_cast<double>(in[x]) > scratch[x] / s - offset ? 255 : 0;
    return true;
  }
  sweep([s](double total) { return total / s; });
  double* sum = line_.data();
  // A column's first sum exactly as the running sum forms it, one column at a time.
  const auto first_sum = [&](std::int64_t x) {
    double column = tabled ? table_[quorvel::numeric::saturate<std::size_t>(scratch[x] * s + 0.5)]
                           : repeated_sum(0.0, scratch[x], top_copies);
    for (std::int64_t i = 1; i <= middle; ++i) column += scratch[i * w + x];
    return repeated_sum(column, scratch[(h - 1) * w + x], bottom_copies);
  };
  // On an image much shorter than its window, the copies of the first and the last row in
  // every column's first sum cost several additions a pixel, summed one by one to keep the
  // running sum's rounding. There the sums are formed in closed form instead, the copies as
  // a row's mean times their count, within a bound on how far the roundings can take them
  // from the running sums: every sum is at most 255 size, and each of the size additions
  // of a first sum, of the closed form's few operations and of a column's steps down its
  // rows moves it by at most half an ulp of that. Four times the total is the slack.
  // Through the division (here a product with the size's reciprocal) and the offset, with
  // their roundings, a pixel's threshold then lies within `margin` of the running sum's: a
  // pixel farther from it than that is on the same side of both, and a column with a pixel
  // closer is summed again exactly.
  const bool bounded = w > 1 && top_copies + bottom_copies > 4 * h;
  std::uint8_t* unsure = unsure_.data();
  const double slack =
      std::ldexp(4.0 * 255.0 * s * static_cast<double>(size + static_cast<std::uint64_t>(middle + 3 + 2 * h)), -53);
  const double margin = slack / s + std::ldexp(256.0 + std::fabs(offset), -49);
  const double per_size = 1.0 / s;
  // body(pixels, outputs, entering, leaving) for each row of the column block at x0, down the
  // image: the row's pixels and outputs in the block, and the rows of means entering and
  // leaving its window there.
  const auto down_rows = [&](std::int64_t x0, auto&& body) {
    for (std::int64_t y = 0; y < h; ++y)
      body(in + y * w + x0, out + y * w + x0, scratch + cy(y + r + 1) * w + x0, scratch + cy(y - r) * w + x0);
  };
  for (std::int64_t x0 = 0; x0 < w; x0 += box_column_block) {
    const std::int64_t n = std::min(box_column_block, w - x0);
    const double* top = scratch + x0;
    const double* last = scratch + (h - 1) * w + x0;
    if (bounded) {
      for (std::int64_t x = 0; x < n; ++x) sum[x] = top[x] * static_cast<double>(top_copies);
      for (std::int64_t i = 1; i <= middle; ++i) {
        const double* row = scratch + i * w + x0;
        for (std::int64_t x = 0; x < n; ++x) sum[x] += row[x];
      }
      for (std::int64_t x = 0; x < n; ++x) sum[x] += last[x] * static_cast<double>(bottom_copies);
      std::fill(unsure, unsure + n, std::uint8_t{0});
      down_rows(x0, [&](const std::uint8_t* p, std::uint8_t* o, const double* enter, const double* leave) {
        for (std::int64_t x = 0; x < n; ++x) {
          const double v = p[x], t = sum[x] * per_size - offset;
          o[x] = v > t ? 255 : 0;
          unsure[x] |= static_cast<std::uint8_t>(std::fabs(v - t) <= margin);
          sum[x] += enter[x] - leave[x];
        }
      });
      std::uint8_t any = 0;
      for (std::int64_t x = 0; x < n; ++x) any |= unsure[x];
      for (std::int64_t x = x0; x < x0 + n && any != 0; ++x) {
        if (unsure[x - x0] == 0) continue;
        double column = first_sum(x);
        for (std::int64_t y = 0; y < h; ++y) {
          out[y * w + x] = static_cast<double>(in[y * w + x]) > column / s - offset ? 255 : 0;
          column += scratch[cy(y + r + 1) * w + x] - scratch[cy(y - r) * w + x];
        }
      }
      continue;
    }
    if (tabled) {
      // top[x] * s lies within rounding of its window's whole total, so adding a half and
      // truncating finds that total.
      for (std::int64_t x = 0; x < n; ++x) sum[x] = table_[quorvel::numeric::saturate<std::size_t>(top[x] * s + 0.5)];
    } else {
      std::fill(sum, sum + n, 0.0);
      repeated_sums(sum, top, n, top_copies);
    }
    for (std::int64_t i = 1; i <= middle; ++i) {
      const double* row = scratch + i * w + x0;
      for (std::int64_t x = 0; x < n; ++x) sum[x] += row[x];
    }
    repeated_sums(sum, last, n, bottom_copies);
    if (w <= 3) {
      // An image one to three pixels wide holds its sums in registers down the rows: carried
      // through memory from row to row, each addition would wait on the store before it.
      narrow_width(w, [&](auto width) {
        constexpr std::int64_t W = decltype(width)::value;
        double column[W];
        std::copy_n(sum, W, column);
        for (std::int64_t y = 0; y < h; ++y) {
          const double* enter = scratch + cy(y + r + 1) * W;
          const double* leave = scratch + cy(y - r) * W;
          for (std::int64_t x = 0; x < W; ++x) {
            out[y * W + x] = static_cast<double>(in[y * W + x]) > column[x] / s - offset ? 255 : 0;
            column[x] += enter[x] - leave[x];
          }
        }
      });
      continue;
    }
    down_rows(x0, [&](const std::uint8_t* p, std::uint8_t* o, const double* enter, const double* leave) {
      for (std::int64_t x = 0; x < n; ++x) {
        o[x] = static_cast<double>(p[x]) > sum[x] / s - offset ? 255 : 0;
        sum[x] += enter[x] - leave[x];
      }
    });
  }
  return true;
}

bool Kernel::process(std::uint64_t size, double offset) {
  if (!preprocess::valid_block(size) || !std::isfinite(offset)) return false;
  // Within the capacity reserved at creation, so this cannot fail.
  if (!preprocess::gaussian_weights(size, weights_)) return false;
  preprocess::gaussian_threshold(input_.data(), width_, height_, weights_, offset, scratch_.data(),
                                 line_.data(), output_.data(), row_table_.empty() ? nullptr : row_table_.data());
  return true;
}

}  // namespace QUORVEL_NATIVE_NS

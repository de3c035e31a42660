#include "scanner/linear_duplicates.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "common/gray.hpp"
#include "common/numeric.hpp"
#include "scanner/footprint.hpp"
#include "scanner/formats.hpp"
#include "scanner/json_access.hpp"
#include "scanner/policies.hpp"

namespace quorvel::linear_duplicates {

namespace {

using geom::Point;
using geom::Quad;
using nlohmann::json;

// Reads closer than this along the bars are left to the overlap rule.
constexpr double min_axis = 24.0;
constexpr double axis_ratio_tolerance = 0.1;
constexpr double min_axis_cosine = 0.996;
constexpr double max_axis_shift = 0.06;  // of the axis length
constexpr double max_steps = 384.0;
constexpr int max_changed_bits = 12;

using json_access::field;
using json_access::is_true;
using json_access::support_of;

Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point lerp(Point a, Point b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double length(Point a) { return std::hypot(a.x, a.y); }

using footprint::Axis;
using footprint::axis_of;
using geom::finite;

// The add-on is compared apart (see AddOn below): a read that missed it is the same symbol.
bool same_attributes(const json& k, const json& v) {
  return field(k, "text") == field(v, "text") && field(k, "format") == field(v, "format") &&
         is_true(k, "gs1") == is_true(v, "gs1") &&
         is_true(k, "readerInitialization") == is_true(v, "readerInitialization");
}

// The add-on of one kept read. A read of a symbol's strip that missed its add-on (the add-on
// lies under glare beside another strip, or the reader does not look for add-ons) and a read
// that has it are one result, which carries the add-on. A read's own add-on is never
// replaced: reads with two different add-on texts of their own stay apart. An add-on taken
// from the reads folded in is the one they agree on; when they carry different texts the
// result has none (a two-digit add-on carries only a parity check, and one read is no
// majority).
struct AddOn {
  enum class State : std::uint8_t { none, own, taken, ambiguous };
  State state = State::none;

  static AddOn of(const json& read) {
    AddOn a;
    if (field(read, "eanAddOn").is_string())
      a.state = State::own;
    else if (is_true(read, "eanAddOnAmbiguous"))
      a.state = State::ambiguous;
    return a;
  }

  bool admits(const json& k, const json& v) const {
    const json& theirs = field(v, "eanAddOn");
    return state != State::own || !theirs.is_string() || theirs == field(k, "eanAddOn");
  }

  void fold(json& k, const json& v) {
    const json& theirs = field(v, "eanAddOn");
    if (!theirs.is_string()) {
      // A read folded in whose add-on's lines disagreed leaves a taken add-on in doubt too.
      if (state != State::own && is_true(v, "eanAddOnAmbiguous")) {
        k.erase("eanAddOn");
        state = State::ambiguous;
      }
      return;
    }
    if (state == State::none) {
      k["eanAddOn"] = theirs;
      state = State::taken;
    } else if (state == State::taken && field(k, "eanAddOn") != theirs) {
      k.erase("eanAddOn");
      state = State::ambiguous;
    }
  }

  // The report says where an add-on was left out for disagreement.
  void report(json& k) const {
    if (state == State::ambiguous && k.is_object()) k["eanAddOnAmbiguous"] = true;
  }
};

double cross(Point o, Point a, Point b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The convex hull of a quad's corners as a quad, counter-clockwise; a hull of three corners
// repeats its last one (an edge of no length, which clips nothing). A quad whose corners
// are collinear (or not finite) comes back as it is: it has no area.
Quad hull(const Quad& q) {
  std::array<Point, 4> p = q.corners;
  for (const Point& c : p)
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return q;
  std::sort(p.begin(), p.end(),
            [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  std::array<Point, 8> h{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < 4; ++i) {  // lower chain
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0.0) --k;
    h[k++] = p[i];
  }
  for (std::size_t i = 3, lower = k + 1; i-- > 0;) {  // upper chain
    while (k >= lower && cross(h[k - 2], h[k - 1], p[i]) <= 0.0) --k;
    h[k++] = p[i];
  }
  const std::size_t corners = k - 1;  // the first point closes the chain
  if (corners < 3) return q;
  Quad out;
  for (std::size_t i = 0; i < 4; ++i) out.corners[i] = h[std::min(i, corners - 1)];
  return out;
}

// Reads of one text and format of which the smaller lies at least half inside the larger's
// hull are one symbol read twice: strips of a label curved away from the camera stand at
// angles to one another that the walk along the bars does not bridge, yet they overlap.
constexpr double one_symbol_share = 0.5;

// The sizes are compared by the hulls: a polygon that folds over itself has a shoelace area
// near 0 whatever it spans.
bool smaller_half_inside_larger(const json& k, const json& v) {
  const Quad a = formats::quad(k), b = formats::quad(v);
  const Quad ha = hull(a), hb = hull(b);
  const bool a_smaller =
      std::fabs(formats::doubled_area(ha)) <= std::fabs(formats::doubled_area(hb));
  const formats::Overlap o = formats::overlap(a_smaller ? a : b, a_smaller ? hb : ha);
  return o.of_first >= one_symbol_share;
}

// Whether k and v are one read by their places alone.
bool same_place(const json& k, const json& v) {
  return formats::overlap(k, v).of_smaller >= formats::overlap_threshold ||
         smaller_half_inside_larger(k, v);
}

using json_access::polygon_json;
using Way = Absorbed::Way;

// The modules an EAN/UPC read spans along its axis; 0 for the other formats.
std::uint32_t retail_modules(const json& value) {
  const json& format = field(value, "format");
  if (!format.is_string()) return 0;
  return footprint::modules_of(
      barcode_multiformat::format::bit(format.get_ref<const std::string&>()));
}

// Whether the bars run on unbroken from k's axis to v's, walked in steps of about a pixel.
bool bars_continue(const Axis& ak, const Axis& av, Evidence& evidence) {
  const double reach = std::max(length(sub(av.left, ak.left)), length(sub(av.right, ak.right)));
  const double steps_real = std::ceil(reach);
  if (!(steps_real >= 1.0 && steps_real <= max_steps)) return false;
  const auto steps = numeric::saturate<std::uint64_t>(steps_real);
  if (evidence.budget < (steps + 2) * Evidence::samples) return false;

  const std::optional<std::uint64_t> ref = evidence.profile(ak.left, ak.right);
  if (!ref) return false;
  const int dark_bits = std::popcount(*ref);
  const int light_bits = 64 - dark_bits;
  const int light_needed = std::max((light_bits + 3) / 4, 4);
  const int dark_needed = std::max((dark_bits + 3) / 4, 4);
  std::uint64_t always_light = ~*ref;
  std::uint64_t always_dark = *ref;
  for (std::uint64_t s = 1; s <= steps; ++s) {
    const double t = static_cast<double>(s) / static_cast<double>(steps);
    const std::optional<std::uint64_t> p =
        evidence.profile(lerp(ak.left, av.left, t), lerp(ak.right, av.right, t));
    if (!p) return false;
    if (std::popcount(*p ^ *ref) > max_changed_bits) return false;
    always_light &= ~*p;
    always_dark &= *p;
    if (std::popcount(always_light) < light_needed || std::popcount(always_dark) < dark_needed)
      return false;
  }
  return true;
}

// Whether k absorbs v, and how; on a merge by geometry k's polygon grows to span both.
std::optional<Way> absorb(json& k, const json& v, Evidence& evidence) {
  if (!same_attributes(k, v)) return std::nullopt;
  if (same_place(k, v)) return Way::same_place;

  const Quad qk = formats::quad(k);
  Quad qv = formats::quad(v);
  if (!finite(qk) || !finite(qv)) return std::nullopt;
  const Axis ak = axis_of(qk);
  Axis av = axis_of(qv);
  if (dot(ak.vector(), av.vector()) < 0) {
    // v was read from the other end: turn it round.
    qv.corners = {qv.corners[2], qv.corners[3], qv.corners[0], qv.corners[1]};
    av = axis_of(qv);
  }
  // Strips on one EAN/UPC footprint are one symbol when the gap between them lies inside it
  // (glare, a crease); any other pair is joined only when the bars run on between them.
  if (footprint::one_symbol(evidence.image, qk, qv, retail_modules(k))) {
    k["polygon"] = polygon_json(footprint::joined(qk, qv).corners);
    return Way::one_footprint;
  }

  const double len_k = length(ak.vector());
  if (!(len_k >= min_axis)) return std::nullopt;
  const double len_v = length(av.vector());
  const double ratio = len_v / len_k;
  if (!(ratio >= 1.0 - axis_ratio_tolerance && ratio <= 1.0 + axis_ratio_tolerance))
    return std::nullopt;
  if (!(dot(ak.vector(), av.vector()) / (len_k * len_v) >= min_axis_cosine)) return std::nullopt;
  // The two reads may lie apart along the bars, not along the axis.
  if (std::fabs(dot(sub(av.centre(), ak.centre()), ak.vector())) / len_k > max_axis_shift * len_k)
    return std::nullopt;
  if (!bars_continue(ak, av, evidence)) return std::nullopt;
  k["polygon"] = polygon_json(footprint::joined(qk, qv).corners);
  return Way::bars_continue;
}

}  // namespace

bool supported(const json& value) {
  const json& text = field(value, "text");
  if (!text.is_string() || text.get_ref<const std::string&>().empty()) return false;
  const json& format = field(value, "format");
  if (!format.is_string()) return false;
  namespace f = barcode_multiformat::format;
  constexpr std::uint32_t merged =
      f::upca | f::ean8 | f::upce | f::ean13 | f::code39 | f::code128 | f::itf;
  return (f::bit(format.get_ref<const std::string&>()) & merged) != 0;
}

std::optional<std::uint64_t> Evidence::profile(Point a, Point b) {
  if (budget < samples) return std::nullopt;
  budget -= samples;
  constexpr std::uint64_t limit = std::uint64_t{1} << 32;
  if (image.width >= limit || image.height >= limit) return std::nullopt;
  const double w = static_cast<double>(image.width);
  const double h = static_cast<double>(image.height);
  std::array<std::uint32_t, samples> values;
  std::uint32_t lowest = 255;
  std::uint32_t highest = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const double s = (static_cast<double>(i) + 0.5) / static_cast<double>(samples);
    const double x = std::floor(a.x + s * (b.x - a.x) + 0.5);
    const double y = std::floor(a.y + s * (b.y - a.y) + 0.5);
    // Written so that a non-finite position counts as outside.
    if (!(x >= 0.0 && x < w && y >= 0.0 && y < h)) return std::nullopt;
    const std::uint8_t* px = image.data + numeric::saturate<std::size_t>(y) * image.stride +
                             numeric::saturate<std::size_t>(x) * image.channels;
    const std::uint32_t v =
        image.channels == 1 ? px[0] : gray::to_byte<gray::Rounding::down>(px[0], px[1], px[2]);
    values[i] = v;
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  if (highest - lowest < 24) return std::nullopt;
  const std::uint32_t threshold = (highest + lowest) / 2;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < samples; ++i)
    if (values[i] < threshold) bits |= std::uint64_t{1} << i;
  return bits;
}

std::vector<json> merge(std::vector<json> values, const ImageRef& image,
                        std::vector<Absorbed>* absorbed) {
  bool shared = false;
  for (std::size_t i = 1; i < values.size() && !shared; ++i) {
    if (!supported(values[i])) continue;
    for (std::size_t j = 0; j < i && !shared; ++j)
      shared = field(values[i], "text") == field(values[j], "text") &&
               field(values[i], "format") == field(values[j], "format");
  }
  if (!shared) return values;

  std::stable_sort(values.begin(), values.end(),
                   [](const json& a, const json& b) { return support_of(a) > support_of(b); });
  Evidence evidence{image};
  std::vector<json> out;
  std::vector<AddOn> addons;
  out.reserve(values.size());
  addons.reserve(values.size());
  for (json& v : values) {
    std::optional<Way> way;
    if (evidence.budget >= 3 * Evidence::samples && supported(v))
      for (std::size_t i = 0; i < out.size() && !way; ++i) {
        if (!addons[i].admits(out[i], v)) continue;
        if ((way = absorb(out[i], v, evidence))) addons[i].fold(out[i], v);
      }
    if (!way) {
      addons.push_back(AddOn::of(v));
      out.push_back(std::move(v));
    } else if (absorbed && *way != Way::same_place) {
      absorbed->push_back({std::move(v), *way});
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) addons[i].report(out[i]);
  return out;
}

json merge_json(std::span<const Absorbed> absorbed) {
  json reads = json::array();
  for (const Absorbed& a : absorbed) {
    json read = a.read;
    if (!read.is_object()) read = {{"read", read}};
    read.erase("rank");
    read["mergedBecause"] = a.way == Way::one_footprint ? "oneFootprint" : "barsContinue";
    reads.push_back(std::move(read));
  }
  return {{"mergedCount", static_cast<std::uint64_t>(absorbed.size())},
          {"mergedReads", std::move(reads)}};
}

void merge_primary(native::frame::Frame& frame, const ImageRef& image,
                   std::vector<Absorbed>* absorbed) {
  if (frame.barcodes.size() < 2) return;
  std::vector<json> entries;
  entries.reserve(frame.barcodes.size());
  for (std::size_t i = 0; i < frame.barcodes.size(); ++i) {
    const native::frame::Barcode& b = frame.barcodes[i];
    std::string text;
    for (std::uint8_t d : b.digits) text += static_cast<char>('0' + d % 10);
    entries.push_back(
        {{"index", static_cast<std::uint64_t>(i)},
         {"format", barcode_multiformat::format::name_of<barcode_multiformat::format::ean13>},
         {"text", std::move(text)},
         {"polygon", polygon_json(b.polygon.corners)},
         {"support", b.support}});
  }
  const std::size_t before = absorbed ? absorbed->size() : 0;
  entries = merge(std::move(entries), image, absorbed);
  if (absorbed)
    for (std::size_t i = before; i < absorbed->size(); ++i) (*absorbed)[i].read.erase("index");

  std::vector<native::frame::Barcode> barcodes = std::move(frame.barcodes);
  std::vector<bool> taken(barcodes.size(), false);
  frame.barcodes.clear();
  for (const json& entry : entries) {
    const json& index = field(entry, "index");
    if (!index.is_number_unsigned()) continue;
    const std::uint64_t i = index.get<std::uint64_t>();
    if (i >= barcodes.size() || taken[i]) continue;
    taken[i] = true;
    barcodes[i].polygon = formats::quad(entry);
    frame.barcodes.push_back(std::move(barcodes[i]));
  }
}

}  // namespace quorvel::linear_duplicates

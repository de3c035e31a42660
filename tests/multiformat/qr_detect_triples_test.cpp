// Finder triples: order of trial, arrangement, gate and version candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "multiformat/qr_detect/triples.hpp"

namespace qr_detect_triples_test {

namespace qd = barcode_multiformat::qr_detect;

namespace {

qd::Finder at(float x, float y, float module = 4.0f) { return qd::Finder{3, std::nullopt, x, y, module}; }

std::vector<qd::FinderTriple> all_of(qd::LocalTriples sequence) {
  std::vector<qd::FinderTriple> out;
  while (auto t = sequence.next()) out.push_back(*t);
  return out;
}

// Finders scattered deterministically over a 2,000-pixel square with modules 2 .. 8.
std::vector<qd::Finder> scattered(std::size_t n) {
  std::vector<qd::Finder> f;
  std::uint32_t s = 12345;
  auto next = [&] {
    s = s * 1103515245u + 12345u;
    return static_cast<float>((s >> 8) % 2000);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const float x = next(), y = next();
    f.push_back(at(x, y, 2.0f + static_cast<float>(i % 7)));
  }
  return f;
}

}  // namespace

TEST(QrFinderTriples, UprightCornerWhateverTheOrder) {
  const std::array<qd::Finder, 3> corners{at(10, 10), at(110, 10), at(10, 110)};
  std::array<int, 3> order{0, 1, 2};
  do {
    const std::vector<qd::Finder> list{corners[order[0]], corners[order[1]], corners[order[2]]};
    const auto g = qd::triple_geometry(list, {{0, 1, 2}});
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->corner->x, 10.0f);
    EXPECT_EQ(g->corner->y, 10.0f);
    EXPECT_EQ(g->right->x, 110.0f);  // along the top edge, also in mirrored order
    EXPECT_EQ(g->down->y, 110.0f);
    EXPECT_FLOAT_EQ(g->leg_a, 100.0f);
    EXPECT_FLOAT_EQ(g->module_estimate, 4.0f);
    EXPECT_FLOAT_EQ(g->version_estimate, (25.0f + 7.0f - 17.0f) / 4.0f);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(QrFinderTriples, CornerTiesGoToTheLaterFinder) {
  // Equilateral: every side is longest; F2 is the corner, and cosine 0.5 passes the gate.
  const float h = 100.0f * std::sqrt(3.0f) / 2.0f;
  const std::vector<qd::Finder> equilateral{at(0, 0), at(100, 0), at(50, h)};
  const auto g = qd::triple_geometry(equilateral, {{0, 1, 2}});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->corner, &equilateral[2]);
  // Rotation correction: the legs lean at 60 degrees.
  EXPECT_NEAR(g->module_estimate, 4.0f * (std::sqrt(3.0f) / 2.0f), 1e-5f);
}

TEST(QrFinderTriples, AngleGateAtCosine055) {
  // The corner is opposite the longest side, so its angle is the triangle's largest; the
  // gate bites on obtuse corners: 123 degrees (|cos| = 0.545) passes, 124 (0.559) fails.
  for (const auto& [degrees, passes] : {std::pair{123.0, true}, std::pair{124.0, false}, std::pair{90.0, true}}) {
    const double a = degrees * std::numbers::pi / 180.0;
    const std::vector<qd::Finder> f{at(500, 500), at(700, 500),
                                    at(static_cast<float>(500 + 200 * std::cos(a)),
                                       static_cast<float>(500 + 200 * std::sin(a)))};
    const auto g = qd::triple_geometry(f, {{0, 1, 2}});
    EXPECT_EQ(g.has_value(), passes) << degrees;
    if (g) {
      EXPECT_EQ(g->corner, &f[0]) << degrees;
    }
  }
}

TEST(QrFinderTriples, LegAndVersionGate) {
  // module 1, upright, so the corrected module is 1 and a leg of L pixels is L modules.
  auto geometry = [](float leg_a, float leg_b) {
    const std::vector<qd::Finder> f{at(0, 0, 1.0f), at(leg_a, 0, 1.0f), at(0, leg_b, 1.0f)};
    return qd::triple_geometry(f, {{0, 1, 2}});
  };
  EXPECT_FALSE(geometry(9.0f, 9.0f).has_value());
  ASSERT_TRUE(geometry(10.0f, 10.0f).has_value());
  EXPECT_FLOAT_EQ(geometry(10.0f, 10.0f)->version_estimate, 0.0f);
  ASSERT_TRUE(geometry(178.0f, 178.0f).has_value());
  EXPECT_FLOAT_EQ(geometry(178.0f, 178.0f)->version_estimate, 42.0f);
  EXPECT_FALSE(geometry(179.0f, 179.0f).has_value());
  EXPECT_TRUE(geometry(100.0f, 250.0f).has_value());   // leg ratio 0.4
  EXPECT_FALSE(geometry(100.0f, 251.0f).has_value());  // just below
}

TEST(QrFinderTriples, VersionCandidates) {
  EXPECT_EQ(qd::version_candidates(42.0f), std::vector<int>{40});
  EXPECT_EQ(qd::version_candidates(0.0f), (std::vector<int>{1, 2}));
  EXPECT_EQ(qd::version_candidates(6.5f), (std::vector<int>{7, 6, 8, 5, 9}));  // halves away from zero
  EXPECT_EQ(qd::version_candidates(1.2f), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(qd::version_candidates(1e30f).empty());
}

TEST(QrFinderTriples, ScoresPreferRightAnglesAndEqualModules) {
  const std::vector<qd::Finder> f{at(0, 0), at(100, 0), at(0, 100), at(100, 100, 8.0f), at(60, 0)};
  const std::vector<qd::FinderTriple> t{{{0, 1, 2}}, {{0, 1, 3}}, {{0, 1, 4}}};
  const auto s = qd::triple_scores(f, t);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_FLOAT_EQ(s[0].score, 25.0f);  // right angle, equal modules: the mean short side in modules
  EXPECT_FLOAT_EQ(s[1].score, 10.0f + 100.0f / (16.0f / 3.0f));  // module spread 1 costs 10
  EXPECT_GT(s[2].score, s[0].score);  // collinear
  EXPECT_EQ(s[2].triple, t[2]);
}

TEST(QrFinderTriples, OrderOfTrial) {
  // Fewer than three finders: nothing. Five: all ten triples in lexicographic order.
  EXPECT_TRUE(all_of(qd::local_triples(scattered(2))).empty());
  const auto five = all_of(qd::local_triples(scattered(5)));
  ASSERT_EQ(five.size(), 10u);
  EXPECT_TRUE(std::is_sorted(five.begin(), five.end()));

  // Up to 80 finders every triple appears exactly once; the first 220 are those of the
  // first twelve finders in lexicographic order.
  for (const std::size_t n : {13u, 40u, 80u}) {
    const auto finders = scattered(n);
    const auto triples = all_of(qd::local_triples(finders));
    EXPECT_EQ(triples.size(), n * (n - 1) * (n - 2) / 6) << n;
    EXPECT_EQ(std::set<qd::FinderTriple>(triples.begin(), triples.end()).size(), triples.size()) << n;
    ASSERT_GE(triples.size(), 220u);
    EXPECT_TRUE(std::is_sorted(triples.begin(), triples.begin() + 220)) << n;
    EXPECT_EQ(triples[219].index, (std::array<std::size_t, 3>{9, 10, 11})) << n;
    for (const auto& t : triples) EXPECT_TRUE(t.index[0] < t.index[1] && t.index[1] < t.index[2]);
  }

  // Beyond 80 finders only the first twelve and the local triples (by ascending score).
  const auto finders = scattered(100);
  const auto triples = all_of(qd::local_triples(finders));
  EXPECT_EQ(std::set<qd::FinderTriple>(triples.begin(), triples.end()).size(), triples.size());
  ASSERT_GT(triples.size(), 220u);
  EXPECT_LT(triples.size(), 220u + 100u * 66u);
  const std::vector<qd::FinderTriple> local(triples.begin() + 220, triples.end());
  for (const auto& t : local) EXPECT_GE(t.index[2], 12u);
  const auto scores = qd::triple_scores(finders, local);
  for (std::size_t i = 1; i < scores.size(); ++i) {
    ASSERT_LE(scores[i - 1].score, scores[i].score) << i;
    if (scores[i - 1].score == scores[i].score) {
      EXPECT_LT(scores[i - 1].triple, scores[i].triple);
    }
  }
}

TEST(QrFinderTriples, LocalTriplesUseTheTwelveNearestCompatibleNeighbours) {
  // Finders 12, 13 and 14 form a group far from the first twelve, so {12, 13, 14} is a
  // local triple; 15 sits among them with a module too large to be anyone's neighbour.
  // The 65 finders after them keep the list above 80, so there is no exhaustive part.
  std::vector<qd::Finder> f;
  for (int i = 0; i < 12; ++i) f.push_back(at(static_cast<float>(40 * i), 0));
  f.push_back(at(5000, 5000));
  f.push_back(at(5100, 5000));
  f.push_back(at(5000, 5100));
  f.push_back(at(5050, 5050, 40.0f));
  f.resize(81, at(9000, 9000, 0.1f));
  for (std::size_t i = 16; i < 81; ++i) f[i].module = 0.1f * std::pow(3.0f, static_cast<float>(i % 2));
  const auto triples = all_of(qd::local_triples(f));
  const std::vector<qd::FinderTriple> local(triples.begin() + 220, triples.end());
  EXPECT_NE(std::find(local.begin(), local.end(), qd::FinderTriple{{12, 13, 14}}), local.end());
  for (const auto& t : local) EXPECT_NE(t.index[2], 15u);
}

}  // namespace qr_detect_triples_test

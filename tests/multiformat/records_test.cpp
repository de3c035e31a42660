/*
 * Pins the JSON produced for detections and structured-append data, along with the comparison and
 * format-name helpers beside them. A record can be serialized in two ways: one overload appends
 * text to a string in a fixed key order, the other returns a JSON value whose keys come out sorted
 * when dumped. The tests start from one plain detection, change a few fields and compare both
 * forms, because they differ in key order and in how floats are printed. Optional fields are
 * expected to leave no key at all when unset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json_text.hpp"
#include "multiformat/records.hpp"

namespace records_test {

namespace bm = barcode_multiformat;

namespace {

bm::Detection plain() {
  bm::Detection d;
  d.format = "Code128";
  // The embedded quote makes each full-string comparison check escaping too.
  d.text = "A\"1";
  // These coordinates, like the error of 0.125, are exact in binary, so both forms print them
  // alike and one fixture serves for both.
  d.polygon = {{{0.5f, 1.0f}, {10.0f, 1.0f}, {10.0f, 4.25f}, {0.5f, 4.25f}}};
  d.support = 3;
  d.error = 0.125f;
  return d;
}

std::string text_form(const bm::Detection& d) {
  std::string out;
  d.serialize(out);
  return out;
}

std::string value_form(const bm::Detection& d) { return quorvel::json_text::dump_compact(d.serialize()); }

TEST(DetectionJson, PlainDetectionHasExactlySixKeys) {
  const bm::Detection d = plain();
  EXPECT_EQ(text_form(d),
            R"({"format":"Code128","text":"A\"1","polygon":[[0.5,1.0],[10.0,1.0],[10.0,4.25],[0.5,4.25]],)"
            R"("support":3,"error":0.125,"gs1":false})");
  const nlohmann::json value = d.serialize();
  // Counting keys catches an extra optional key that a search for known names would miss.
  EXPECT_EQ(value.size(), 6u);
  EXPECT_EQ(value_form(d),
            R"({"error":0.125,"format":"Code128","gs1":false,"polygon":[[0.5,1.0],[10.0,1.0],[10.0,4.25],)"
            R"([0.5,4.25]],"support":3,"text":"A\"1"})");
}

TEST(DetectionJson, ReaderInitializationOnlyWhenTrue) {
  bm::Detection d = plain();
  EXPECT_EQ(text_form(d).find("readerInitialization"), std::string::npos);
  d.reader_initialization = true;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // optional key comes before format in the text form.
  EXPECT_EQ(text_form(d).rfind(R"({"readerInitialization":true,"format":)", 0), 0u);
  EXPECT_EQ(d.serialize()["readerInitialization"], true);
}

TEST(DetectionJson, NonFiniteFloatsAreNull) {
  // JSON has no literal for infinity or NaN, so both forms must write null to stay parseable.
  for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    bm::Detection d = plain();
    d.error = bad;
    // Corner 2 is (10, 4.25), so spoiling its y must give [10.0,null], with the valid x kept.
    d.polygon[2].y = std::numeric_limits<float>::quiet_NaN();
    const std::string text = text_form(d);
    EXPECT_NE(text.find(R"("error":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"([10.0,null])"), std::string::npos) << text;
    const std::string value = value_form(d);
    EXPECT_NE(value.find(R"("error":null)"), std::string::npos) << value;
    EXPECT_NE(value.find(R"([10.0,null])"), std::string::npos) << value;
  }
}

TEST(DetectionJson, ValueFormWidensFloatsExactlyTextFormIsShortest) {
  bm::Detection d = plain();
  // The float nearest 0.1 widens to the double 0.10000000149011612. The value form stores doubles
  // and prints that, while the text form prints the shortest digits that identify the float, 0.1.
  d.error = 0.1f;
  d.polygon[0].x = 0.1f;
  EXPECT_NE(value_form(d).find(R"("error":0.10000000149011612)"), std::string::npos);
  EXPECT_NE(value_form(d).find(R"([[0.10000000149011612,1.0])"), std::string::npos);
  EXPECT_NE(text_form(d).find(R"("error":0.1,)"), std::string::npos);
  EXPECT_NE(text_form(d).find(R"([[0.1,1.0])"), std::string::npos);
}

TEST(DetectionJson, AllOptionalKeysSortedInValueFixedInText) {
  bm::Detection d = plain();
  d.format = "QRCode";
  d.bytes = std::vector<std::uint8_t>{0, 255, 65};
  // The initializer order is id, index, count, parity, which matches neither output: text writes
  // index and count first, and the sorted form starts with count.
  d.structured_append = bm::StructuredAppend{std::string("x"), 1, 3, std::uint8_t{7}};
  d.reader_initialization = true;
  d.ean_add_on = "12";
  d.gs1 = true;
  // The optional keys come ahead of the six fixed ones here, whereas sorting mixes them in among
  // the others below.
  EXPECT_EQ(text_form(d),
            R"({"bytes":[0,255,65],"structuredAppend":{"index":1,"count":3,"id":"x","parity":7},)"
            R"("readerInitialization":true,"eanAddOn":"12","format":"QRCode","text":"A\"1",)"
            R"("polygon":[[0.5,1.0],[10.0,1.0],[10.0,4.25],[0.5,4.25]],"support":3,"error":0.125,"gs1":true})");
  EXPECT_EQ(value_form(d),
            R"({"bytes":[0,255,65],"eanAddOn":"12","error":0.125,"format":"QRCode","gs1":true,)"
            R"("polygon":[[0.5,1.0],[10.0,1.0],[10.0,4.25],[0.5,4.25]],"readerInitialization":true,)"
            R"("structuredAppend":{"count":3,"id":"x","index":1,"parity":7},"support":3,"text":"A\"1"})");
}

// An ambiguous add-on gives no add-on text, and the key saying so in both forms.
TEST(DetectionJson, AmbiguousAddOnKey) {
  bm::Detection d = plain();
  d.format = "UPCE";
  d.ean_add_on_ambiguous = true;
  EXPECT_NE(text_form(d).find(R"({"eanAddOnAmbiguous":true,"format":"UPCE",)"), std::string::npos);
  EXPECT_NE(value_form(d).find(R"("eanAddOnAmbiguous":true,"error":0.125,)"), std::string::npos);
  // The closing quote in the search string matters: without it, the text would match inside
  // eanAddOnAmbiguous and the check would fail.
  EXPECT_EQ(text_form(d).find("eanAddOn\""), std::string::npos);
  d.ean_add_on_ambiguous = false;
  EXPECT_EQ(text_form(d).find("Ambiguous"), std::string::npos);
  EXPECT_EQ(value_form(d).find("Ambiguous"), std::string::npos);
}

TEST(StructuredAppendJson, WithoutIdAndParityOnlyIndexAndCount) {
  const bm::StructuredAppend s{std::nullopt, 2, 4, std::nullopt};
  std::string out;
  s.serialize(out);
  // An absent id or parity leaves its key out; it is not written as null.
  EXPECT_EQ(out, R"({"index":2,"count":4})");
  EXPECT_EQ(quorvel::json_text::dump_compact(s.serialize()), R"({"count":4,"index":2})");
}

TEST(StructuredAppend, Sameness) {
  using SA = bm::StructuredAppend;
  const std::optional<SA> none;
  const std::optional<SA> a = SA{std::nullopt, 1, 2, std::nullopt};
  // Two absent values count as the same, but an absent one never equals a present one.
  EXPECT_TRUE(bm::same_structured_append(none, none));
  EXPECT_FALSE(bm::same_structured_append(none, a));
  EXPECT_TRUE(bm::same_structured_append(a, SA{std::nullopt, 1, 2, std::nullopt}));
  EXPECT_FALSE(bm::same_structured_append(a, SA{std::nullopt, 0, 2, std::nullopt}));
  EXPECT_FALSE(bm::same_structured_append(a, SA{std::string("x"), 1, 2, std::nullopt}));
  // A parity of 0 is a real value and differs from having no parity.
  EXPECT_FALSE(bm::same_structured_append(a, SA{std::nullopt, 1, 2, std::uint8_t{0}}));
}

TEST(FormatNames, BitsAndNamesRoundTrip) {
  EXPECT_EQ(bm::format::name(bm::format::maxicode), "MaxiCode");
  EXPECT_EQ(bm::format::name(bm::format::databar_expanded), "DataBarExpanded");
  // This bit has no public name, so the lookup yields an empty string.
  EXPECT_EQ(bm::format::name(bm::format::addon_look), "");
  EXPECT_EQ(bm::format::bit("ITF"), bm::format::itf);
  // Name lookup is case-sensitive, and an unknown name gives 0, meaning no bit set.
  EXPECT_EQ(bm::format::bit("itf"), 0u);
}

}  // namespace

}  // namespace records_test

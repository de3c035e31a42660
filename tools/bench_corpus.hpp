#pragma once
// What quorvel-bench's corpora share: the seeded generator every image is drawn with and the
// check digits of the retail symbols, so that the bench knows the text each render reads as.
#include <cstdint>
#include <string>

#include "testkit/random.hpp"

namespace quorvel::tools::bench {

// Deterministic generator for the corpus (splitmix64).
struct Rng {
  std::uint64_t state;
  std::uint64_t next() { return testkit::splitmix64(state); }
  int between(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53;
  }
  std::string pick(const std::string& alphabet, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += alphabet[next() % alphabet.size()];
    return s;
  }
  std::string digits(int n) { return pick("0123456789", n); }
};

// Check digit with weights 3, 1, 3, ... from the rightmost digit (EAN/UPC and GS1).
inline char check_digit(const std::string& digits) {
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const int d = digits[digits.size() - 1 - i] - '0';
    sum += (i % 2 == 0) ? 3 * d : d;
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The 11-digit UPC-A body of a UPC-E number system digit and six digits.
inline std::string upce_expand(char ns, const std::string& d) {
  const char last = d[5];
  std::string body;
  if (last <= '2')
    body = d.substr(0, 2) + last + "0000" + d.substr(2, 3);
  else if (last == '3')
    body = d.substr(0, 3) + "00000" + d.substr(3, 2);
  else if (last == '4')
    body = d.substr(0, 4) + "00000" + d[4];
  else
    body = d.substr(0, 5) + "0000" + last;
  return ns + body;
}

// Six UPC-E digits of number system 0; zero-suppression forms that would be ambiguous are not
// valid UPC-E numbers.
inline std::string upce_digits(Rng& r) {
  std::string d;
  do {
    d = r.digits(6);
  } while ((d[5] == '3' && d[2] <= '2') || (d[5] == '4' && d[3] == '0') ||
           (d[5] >= '5' && d[4] == '0'));
  return d;
}

}  // namespace quorvel::tools::bench

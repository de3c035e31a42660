#pragma once
// Reed–Solomon error and erasure correction over the prime field GF(929), the error
// correction of PDF417.
#include <cstddef>
#include <span>

namespace barcode_multiformat::reed_prime {

// A PDF417 codeword, 0 … 928.
using Codeword = std::size_t;

// Outcome of a correction: the number of distinct positions that received a
// correction value (found errors plus erasures); 0 on failure.
struct Correction {
  bool ok = false;
  std::size_t corrected = 0;
};

// Corrects in place a block of n codewords, the first being the highest power, whose
// last k codewords are error-correction codewords of the code with roots 3^1 … 3^k.
// `erasures` lists positions known to be unreliable, in any order, repeats allowed.
// Fails for k ≥ n, n > 928, more erasures than k, a codeword above 928, an erasure
// past the block (once the block is found invalid) and uncorrectable blocks. Failures
// found before any codeword is changed leave the block untouched; otherwise the caller
// discards it. A block that is already valid succeeds with 0 without looking at the
// erasures.
Correction correct(std::span<Codeword> block, std::size_t k, std::span<const std::size_t> erasures);

}  // namespace barcode_multiformat::reed_prime

#pragma once
// Growing the owned buffers of the whole-image stages. Running out of memory there is a
// result (sampling::Error::Allocation), not an exception, so every resize of such a buffer
// goes through these.
#include "native-core/native.hpp"

#include <cstddef>
#include <new>
#include <stdexcept>


namespace QUORVEL_NATIVE_NS::buffer {

// Resizes to exactly n elements (new ones value-initialised, i.e. zero for numbers); false,
// with the vector unchanged, when the memory cannot be had.
template <class Vector>
bool resize(Vector& v, std::size_t n) noexcept {
  try {
    v.resize(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Raises the capacity to at least n elements; false, with the vector unchanged, on failure.
template <class Vector>
bool reserve(Vector& v, std::size_t n) noexcept {
  try {
    v.reserve(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace QUORVEL_NATIVE_NS::buffer

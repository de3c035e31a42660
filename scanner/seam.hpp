#pragma once
// A test seam. In the test build of a tier (QUORVEL_TEST_HOOKS) it is a scripted function a
// test may put in place of a real call; in the shipped libraries it is an empty record and
// the real call is the only code there.
#include <functional>
#include <type_traits>
#include <utility>

#if defined(QUORVEL_HOOK_FREE)
// This source is compiled once for a tier's shipped and test builds, so it must not depend
// on the seams, which differ between the two (interface/CMakeLists.txt, FRONT_HOOK_FREE).
#error "a source shared by a tier's shipped and test builds includes the test seams"
#endif

namespace quorvel {

#if defined(QUORVEL_TEST_HOOKS)
inline constexpr bool test_hooks = true;
template <typename Signature>
using Seam = std::function<Signature>;
#else
inline constexpr bool test_hooks = false;
template <typename Signature>
struct Seam {};
#endif

// The seam's scripted call when one is set, else the real one.
template <typename Signature, typename Real, typename... Args>
std::invoke_result_t<Real&&, Args&&...> through(const Seam<Signature>& seam, Real&& real,
                                                Args&&... args) {
  if constexpr (test_hooks) {
    if (seam) return seam(std::forward<Args>(args)...);
  }
  return std::forward<Real>(real)(std::forward<Args>(args)...);
}

}  // namespace quorvel

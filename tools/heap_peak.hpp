#pragma once
// Peak heap use of a stretch of the program (quorvel-bench only: tools/heap_peak.cpp replaces
// the malloc family of the program it is linked into).
#include <cstddef>

namespace quorvel::tools::heap {

// Starts a window: the peak is counted from the bytes in use now.
void start_window();
// The most bytes in use since start_window(), above those in use at its start.
std::size_t window_peak();
// The bytes in use now.
std::size_t in_use_now();
// The bytes the heap counts for the block at p (0 for a null pointer).
std::size_t block_bytes(const void* p);

}  // namespace quorvel::tools::heap

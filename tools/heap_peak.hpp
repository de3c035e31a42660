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

namespace quorvel::tools::resident {

// Gives the free heap back to the system and resets the process's resident high-water mark to
// its present size, so that high_water_kb() afterwards tells the most the process held from
// here on (a scan, say) and not what an earlier stretch (rendering a large image) made it
// hold. Returns the resident size in KiB at the window's start (VmRSS), 0 where the system has
// no such reset or it cannot be read (then high_water_kb() is the whole process's).
std::size_t start_window();
// The process's resident high-water mark in KiB (VmHWM); 0 where it cannot be read.
std::size_t high_water_kb();

}  // namespace quorvel::tools::resident

#pragma once

#include <cstddef>

// Allocation failure on demand, for the window's and views' tests: from now
// on, the `nth` allocation through operator new of exactly `size` bytes
// throws std::bad_alloc, once. A size of 0 disarms it.
void failAllocation(std::size_t size, int nth);
// Whether the failure armed last has happened.
bool allocationFailed();

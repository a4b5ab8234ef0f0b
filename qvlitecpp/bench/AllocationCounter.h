// Counts heap allocations of the whole process (operator new reaches malloc too), so a
// benchmark can report allocations per frame.
#pragma once

#include <cstdint>

namespace bench {
uint64_t allocationCount();
}

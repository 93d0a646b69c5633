#pragma once

#include <cstdint>

// Milliseconds since 1970-01-01 00:00:00 UTC, signed. The clock reading, the
// time service's answer and the corrected instant are all EpochMs; an offset
// between two of them is a plain difference in milliseconds.
using EpochMs = std::int64_t;

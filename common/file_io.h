#pragma once

#include <cstddef>

// Writes all `size` bytes to the descriptor, going on after interruptions by a signal; false
// when a write fails, with errno telling why.
bool writeAll(int descriptor, const char *data, std::size_t size);

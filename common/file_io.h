#pragma once

#include <cstddef>

#include <sys/types.h>

namespace common {

// Writes all `size` bytes to the descriptor, going on after interruptions by a signal; false
// when a write fails, with errno telling why.
bool writeAll(int descriptor, const char *data, std::size_t size);

// Copies the bytes of the file `from` to a file made at `to` with the given mode and the extra
// flags of its making (O_EXCL to refuse one that is there, O_TRUNC to replace it); 0, or the
// errno of the step that failed. What was written of `to` stays: the caller decides.
int copyFile(const char *from, const char *to, int createFlags, mode_t mode);

} // namespace common

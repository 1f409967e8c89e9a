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

// Copies the folders and regular files beneath the folder `from` into the folder `to`, made
// when missing, each with its access rights; links, special files and entries named leaveOut
// are left out. False when any of it could not be copied, with what was copied left. Made of
// system calls alone, with nothing allocated: a child may run it between fork and exec.
bool copyTree(const char *from, const char *to, const char *leaveOut);

// Gives the file `from` the new name `to` (where nothing may be), as copyFile(from, to,
// O_EXCL, 0666) would make it there: moved when the moved file is the same as the copy
// (the same file system, owner, group and access rights, and no access list or security
// label that the folder gives its new files or that the file carries), copied otherwise.
// 0, or the errno of the step that failed; `from` stays unless it was moved.
int placeFile(const char *from, const char *to);

} // namespace common

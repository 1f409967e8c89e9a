#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace common {

// One process's (or thread's) line of /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat.
struct ProcessStat
{
    // The program's name, which may hold blanks and parentheses.
    std::string name;
    // The fields after the name, counted from 0.
    std::vector<std::string> fields;

    static constexpr std::size_t kState = 0, kParent = 1, kGroup = 2, kUserTime = 11, kSystemTime = 12,
                                 kVirtualBytes = 20, kResidentPages = 21;
};

// Reads the stat file at path into stat; false when it cannot be read (the process ended)
// or does not look like one. Plain system calls only, cheap enough to walk all of /proc.
bool readProcessStat(const char *path, ProcessStat &stat);

} // namespace common

/*
 * Reads one /proc stat line with a single read into a stack buffer, takes the name between the
 * first '(' and the last ')', and splits everything after it on blanks into stat.fields.
 */
#include "common/process_stat.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace common {

bool readProcessStat(const char *path, ProcessStat &stat)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (size <= 0)
        return false;
    // A line longer than 1023 bytes is cut at that point, and the terminator is what lets strchr,
    // strrchr and the loops below stop.
    buffer[size] = '\0';
    // "pid (name) state parent group ...": the name ends at the last parenthesis.
    const char *nameStart = std::strchr(buffer, '(');
    const char *afterName = std::strrchr(buffer, ')');
    if (!nameStart || !afterName || afterName < nameStart)
        return false;
    stat.name.assign(nameStart + 1, afterName);
    stat.fields.clear();
    for (const char *p = afterName + 1; *p;) {
        while (*p == ' ')
            ++p;
        const char *end = p;
        while (*end && *end != ' ' && *end != '\n')
            ++end;
        // Trailing blanks or the final newline leave an empty token here, which ends the loop.
        if (end == p)
            break;
        stat.fields.emplace_back(p, end);
        p = end;
    }
    return true;
}

} // namespace common

#include "common/file_io.h"

#include <cerrno>

#include <unistd.h>

bool writeAll(int descriptor, const char *data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        const ssize_t put = ::write(descriptor, data + written, size - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        written += std::size_t(put);
    }
    return true;
}

#include "common/file_io.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace common {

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

int copyFile(const char *from, const char *to, int createFlags, mode_t mode)
{
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_CLOEXEC | createFlags, mode);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    char buffer[64 * 1024];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        if (!writeAll(out, buffer, std::size_t(got))) {
            error = errno;
            break;
        }
    }
    if (::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);
    return error;
}

} // namespace common

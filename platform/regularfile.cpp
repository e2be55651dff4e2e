#include "platform/regularfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

int openRegularFile(int dirFd, const QByteArray &name, int flags, bool *notRegular, mode_t mode)
{
    if (notRegular)
        *notRegular = false;
    const int fd = ::openat(dirFd, name.constData(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        // What a pipe nobody reads, or a device without its driver, answers a
        // write without waiting; a regular file never does.
        if (errno == ENXIO) {
            if (notRegular)
                *notRegular = true;
            errno = EINVAL;
        }
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (notRegular)
            *notRegular = true;
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace Platform

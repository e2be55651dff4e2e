#pragma once
// Opening a file that must be a regular one: a planted pipe would otherwise
// hang open() until someone writes to it, and a device or directory is never
// what the caller means.
#include <QByteArray>

#include <sys/types.h>

namespace Platform {

// Opens `name` (relative to `dirFd`, or AT_FDCWD) with `flags` plus
// O_NONBLOCK and O_CLOEXEC, then keeps it only when it is a regular file,
// which is switched back to blocking reads and writes. Returns the
// descriptor, or -1 with errno set; *notRegular tells a refusal for the
// file's kind (errno EINVAL) from a failed open. Pass O_NOFOLLOW in `flags`
// where a final link must not be followed.
int openRegularFile(int dirFd, const QByteArray &name, int flags, bool *notRegular = nullptr, mode_t mode = 0);

} // namespace Platform

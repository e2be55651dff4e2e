#include "projects/filedigest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileDigest {

namespace {

// The file opened for reading, or -1. Opened without waiting, since opening a
// pipe with no writer waits for one; what is no regular file is refused.
int openRegular(const QString &path, bool *notRegular)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        if (notRegular)
            *notRegular = known;
        ::close(fd);
        return -1;
    }
    // A regular file is read as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool sha1(const QString &path, QByteArray *digest, qint64 *length, bool *notRegular)
{
    if (notRegular)
        *notRegular = false;
    const int fd = openRegular(path, notRegular);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), n));
        total += n;
    }
    *digest = hash.result();
    if (length)
        *length = total;
    return true;
}

QString notRegularText(const QString &path)
{
    return QCoreApplication::translate("FileDigest",
                                       "„%1“ není běžný soubor, ale například pojmenovaná roura nebo "
                                       "zařízení; do projektu jej nelze přidat.")
        .arg(path);
}

} // namespace FileDigest

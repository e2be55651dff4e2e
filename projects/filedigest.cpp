/*
 * Computes the SHA-1 of a file by reading it in 1 MiB blocks through a descriptor that is opened
 * only for a regular file, and words the refusal shown for any other kind of file.
 */
#include "projects/filedigest.h"

#include "platform/regularfile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace FileDigest {

bool sha1(const QString &path, QByteArray *digest, qint64 *length, bool *notRegular)
{
    // Opened without waiting: opening a pipe with no writer waits for one.
    const int fd = Platform::openRegularFile(AT_FDCWD, QFile::encodeName(path), O_RDONLY, notRegular);
    if (fd < 0)
        return false;
    QFile file;
    // With AutoCloseHandle the QFile closes fd once it owns it; only when that open fails does fd
    // stay with this function, hence the explicit close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // One buffer of 1 << 20 = 1048576 bytes is reused for every read.
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        // A read error returns false with digest and length left as they were.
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

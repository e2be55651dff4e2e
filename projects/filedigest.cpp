#include "projects/filedigest.h"

#include <QCryptographicHash>
#include <QFile>

namespace FileDigest {

bool sha1(const QString &path, QByteArray *digest, qint64 *length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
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

} // namespace FileDigest

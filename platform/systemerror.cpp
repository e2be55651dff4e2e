/*
 * Turns errno values and read failures into translated user messages, and opens and reads whole
 * files for callers that need those messages. openFileForReading opens through
 * Platform::openRegularFile, so a pipe, device or folder is refused without blocking, and then
 * hands the descriptor to the QFile. readWholeFile expects a file opened that way, unbuffered, so
 * that a failed read still carries its errno.
 */
#include "platform/systemerror.h"

#include "platform/regularfile.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString translated(const char *text)
{
    return QCoreApplication::translate("SystemError", text);
}
} // namespace

QString systemErrorText(int errnum)
{
    // Every message is looked up in the SystemError translation context.
    const auto tr = translated;
    switch (errnum) {
    case ENOSPC:
        return tr("Na disku není dost volného místa.");
    case EACCES:
    case EPERM:
        return tr("Chybí oprávnění k souboru nebo adresáři.");
    case ENOENT:
        return tr("Soubor nebo adresář neexistuje.");
    case EROFS:
        return tr("Disk je připojený jen pro čtení.");
    case EDQUOT:
        return tr("Byla překročena disková kvóta.");
    case ENAMETOOLONG:
        return tr("Název souboru nebo cesta je pro tento disk příliš dlouhá.");
    case ELOOP:
        return tr("Cesta vede přes symbolický odkaz, který program nenásleduje, nebo přes smyčku odkazů.");
    case EISDIR:
        return tr("Na místě souboru je adresář.");
    case ENOTDIR:
        return tr("Část cesty není adresář.");
    case EFBIG:
        return tr("Soubor je příliš velký (překračuje limit velikosti souboru).");
    case EIO:
        return tr("Chyba čtení nebo zápisu na disk (disk může být vadný nebo odpojený).");
    case EOPNOTSUPP:
        return tr("Disk nebo síťové úložiště tuto operaci nepodporuje.");
    case EBUSY:
    case ETXTBSY:
        return tr("Soubor nebo složku právě používá jiný program.");
    // A share cut while in use: its FUSE client ended, or the link dropped.
    case ENOTCONN:
    case ECONNABORTED:
    case ECONNRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ETIMEDOUT:
        return tr("Síťové úložiště není dostupné (spojení se přerušilo). Zkontrolujte připojení k síti a ke sdílené "
                  "složce.");
    case ESTALE:
        return tr("Soubor na síťovém úložišti mezitím zmizel nebo byl nahrazen.");
    // Zero means no errno was recorded, so there is no system text to give.
    case 0:
        return tr("Neznámá chyba.");
    default:
        // %1 is the number, %2 the C library's strerror text, decoded from the local 8-bit
        // encoding.
        return tr("Systémová chyba %1: %2").arg(errnum).arg(QString::fromLocal8Bit(std::strerror(errnum)));
    }
}

QString notRegularFileText()
{
    return translated("Nejde o obyčejný soubor (je to například složka nebo roura).");
}

bool openFileForReading(QFile &file, QString *reason, int *errnum)
{
    const QByteArray name = QFile::encodeName(file.fileName());
    bool notRegular = false;
    // An empty name is not passed to open at all; it is reported as ENOENT.
    const int fd = name.isEmpty() ? -1 : Platform::openRegularFile(AT_FDCWD, name, O_RDONLY, &notRegular);
    if (fd < 0) {
        const int error = name.isEmpty() ? ENOENT : errno;
        if (reason)
            *reason = notRegular ? notRegularFileText() : systemErrorText(error);
        // A refusal for the file's kind reports errno 0, not the EINVAL openRegularFile set, so
        // callers can tell it apart from a system failure.
        if (errnum)
            *errnum = notRegular ? 0 : error;
        return false;
    }
    // Unbuffered: a failed read leaves its errno for readWholeFile.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (reason)
            *reason = systemErrorText(EBADF);
        if (errnum)
            *errnum = EBADF;
        return false;
    }
    return true;
}

bool readWholeFile(QFile &file, QByteArray *content, QString *reason)
{
    content->clear();
    // The size is taken before reading, so a file that shrinks while it is read is caught below.
    const qint64 size = file.size();
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        // Cleared so that a failed read which sets no errno is reported as EIO.
        errno = 0;
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0) {
            const int error = errno;
            if (reason)
                *reason = systemErrorText(error ? error : EIO);
            return false;
        }
        if (n == 0)
            break;
        content->append(block.constData(), n);
    }
    // A regular file that ends before its size was cut while being read.
    if (!file.isSequential() && content->size() < size) {
        if (reason)
            *reason = systemErrorText(EIO);
        return false;
    }
    return true;
}

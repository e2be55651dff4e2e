#include "tools/fexlo/outputfile.h"

#include "tools/fexlo/failure.h"
#include "platform/systemerror.h"

#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace Fexlo {

namespace {

// A symbolic link stays a link: the file it points to is the one replaced.
QString resolvedTarget(const QString &target)
{
    const QFileInfo info(target);
    if (!info.isSymLink())
        return info.absoluteFilePath();
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(info.symLinkTarget()).absoluteFilePath() : canonical;
}

// QFile's own text for a failed write of a file it did not open is "Unknown
// error"; the errno of the failed write itself says why (a full disk).
[[noreturn]] void writeFailed(int errnum)
{
    const QString reason = systemErrorText(errnum);
    fail(OutputNotWritten, QStringLiteral("Zápis výstupu selhal: %1").arg(reason), reason);
}

} // namespace

OutputFile::OutputFile(const QString &target, bool force)
    : m_target(resolvedTarget(target)), m_part(m_target)
{
    const QFileInfo info(m_target);
    if ((info.exists() || QFileInfo(target).isSymLink()) && !force)
        fail(OutputNotOpened, QStringLiteral("Výstupní soubor %1 už existuje.").arg(m_target));
    if (info.exists() && !info.isFile())
        fail(OutputNotOpened, QStringLiteral("Výstup %1 není soubor.").arg(m_target));
    if (!m_part.open() || !m_file.open(m_part.handle(), QIODevice::ReadWrite, QFileDevice::DontCloseHandle))
        fail(OutputNotOpened, QStringLiteral("Nelze vytvořit dočasný soubor v %1.").arg(info.absolutePath()));
}

OutputFile::~OutputFile() = default;

QFile &OutputFile::file() { return m_file; }

void OutputFile::write(const char *data, qint64 size)
{
    errno = 0;
    if (m_file.write(data, size) != size)
        writeFailed(errno);
}

void OutputFile::flush()
{
    errno = 0;
    if (!m_file.flush())
        writeFailed(errno);
}

void OutputFile::write(const QByteArray &data) { write(data.constData(), data.size()); }

qint64 OutputFile::pos() const { return m_file.pos(); }

void OutputFile::commit()
{
    flush();
    // Keep the permissions of a file being replaced; a new file keeps the
    // usual ones it was made with.
    struct stat st;
    if (::stat(QFile::encodeName(m_target).constData(), &st) == 0)
        ::fchmod(m_part.handle(), st.st_mode & 07777);
    m_file.close();
    if (!m_part.commit(true)) {
        const QString reason = systemErrorText(m_part.error());
        fail(OutputNotWritten, QStringLiteral("Výstupní soubor %1 nelze nahradit: %2").arg(m_target, reason), reason);
    }
}

void copyInto(const QString &source, OutputFile &out)
{
    QFile in(source);
    QString reason;
    if (!openFileForReading(in, &reason))
        fail(InputNotFound, QStringLiteral("Vstupní soubor %1 nelze otevřít: %2").arg(source, reason));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        errno = 0;
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            const int error = errno;
            fail(InputNotFound,
                 QStringLiteral("Čtení souboru %1 selhalo: %2").arg(source, systemErrorText(error ? error : EIO)));
        }
        if (n == 0)
            break;
        out.write(buffer.constData(), n);
    }
}

} // namespace Fexlo

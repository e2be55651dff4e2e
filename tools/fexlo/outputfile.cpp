#include "tools/fexlo/outputfile.h"

#include "tools/fexlo/failure.h"
#include "platform/systemerror.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace Fexlo {

namespace {

// QFile's own text for a failed write of a file it did not open is "Unknown
// error"; the errno of the failed write itself says why (a full disk).
[[noreturn]] void writeFailed(int errnum)
{
    const QString reason = systemErrorText(errnum);
    fail(OutputNotWritten, QStringLiteral("Zápis výstupu selhal: %1").arg(reason), reason);
}

// The folder a user frees or moves by TMPDIR: the desktop program hands
// fexlo its run's own folder inside it, which goes with the run.
QString temporaryFolderToName()
{
    const QFileInfo folder(QDir::tempPath());
    return QDir::toNativeSeparators(folder.fileName().startsWith(QLatin1String("stilmar-run-"))
                                        ? folder.absolutePath() : folder.absoluteFilePath());
}

} // namespace

OutputFile::OutputFile(const QString &target, bool force)
    : m_target(PartFile::resolvedTarget(target)), m_part(m_target),
      m_file(QDir(QDir::tempPath()).filePath(QStringLiteral("fexlo-XXXXXX")))
{
    const QFileInfo info(m_target);
    if ((info.exists() || QFileInfo(target).isSymLink()) && !force)
        fail(OutputNotOpened, QStringLiteral("Výstupní soubor %1 už existuje.").arg(m_target));
    if (info.exists() && !info.isFile())
        fail(OutputNotOpened, QStringLiteral("Výstup %1 není soubor.").arg(m_target));
    // Made now, though written only at the end: a folder that takes no file
    // stops the command before a time-stamp authority is asked.
    if (!m_part.open())
        fail(OutputNotOpened, QStringLiteral("Nelze vytvořit dočasný soubor v %1.").arg(info.absolutePath()));
    errno = 0;
    if (!m_file.open()) {
        const QString reason = systemErrorText(errno ? errno : EIO);
        fail(OutputNotOpened, QStringLiteral("Nelze vytvořit dočasný soubor v %1: %2").arg(QDir::tempPath(), reason),
             reason);
    }
}

OutputFile::~OutputFile() = default;

QFile &OutputFile::file() { return m_file; }

void OutputFile::composingFailed(int errnum) const
{
    if (errnum != ENOSPC && errnum != EDQUOT)
        writeFailed(errnum);
    fail(OutputNotWritten,
         QStringLiteral("V dočasném adresáři %1 není dost místa pro výstupní PDF. Uvolněte v něm místo, nebo "
                        "nastavte proměnnou prostředí TMPDIR na adresář na jiném disku.")
             .arg(temporaryFolderToName()),
         systemErrorText(errnum));
}

void OutputFile::write(const char *data, qint64 size)
{
    errno = 0;
    if (m_file.write(data, size) != size)
        composingFailed(errno);
}

void OutputFile::flush()
{
    errno = 0;
    if (!m_file.flush())
        composingFailed(errno);
}

void OutputFile::write(const QByteArray &data) { write(data.constData(), data.size()); }

qint64 OutputFile::pos() const { return m_file.pos(); }

void OutputFile::commit()
{
    flush();
    if (!m_file.seek(0))
        writeFailed(EIO);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        errno = 0;
        const qint64 n = m_file.read(block.data(), block.size());
        if (n < 0)
            writeFailed(errno ? errno : EIO);
        if (n == 0)
            break;
        if (!m_part.write(QByteArray::fromRawData(block.constData(), n)))
            writeFailed(m_part.error());
    }
    m_file.close();
    m_file.remove();
    // Keep the permissions of a file being replaced; a new file keeps the
    // usual ones it was made with.
    struct stat st;
    if (::stat(QFile::encodeName(m_target).constData(), &st) == 0)
        ::fchmod(m_part.handle(), st.st_mode & 07777);
    if (!m_part.commit(true)) {
        const QString reason = systemErrorText(m_part.error());
        fail(OutputNotWritten, QStringLiteral("Výstupní soubor %1 nelze nahradit: %2").arg(m_target, reason), reason);
    }
}

char copyInto(const QString &source, OutputFile &out)
{
    QFile in(source);
    QString reason;
    if (!openFileForReading(in, &reason))
        fail(InputNotFound, QStringLiteral("Vstupní soubor %1 nelze otevřít: %2").arg(source, reason));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    char last = 0;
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
        last = buffer.at(n - 1);
    }
    return last;
}

} // namespace Fexlo

#pragma once
// The result of a command is composed in the temporary folder (the run's own
// private one when the desktop program starts fexlo) and put beside the
// target only when everything succeeded: written there in one sequential
// pass under a temporary name and renamed over the target. An office share
// (a desktop's SMB mount) serves no read on a file opened for writing and
// refuses to replace a file that is open, so nothing is read back from the
// file beside the target, and the caller lets go of its input first. A
// failed command never leaves a half-written or damaged file behind, even
// when input and output are the same file. The temporary beside the target
// is the program's own kind, which its clean-up after a killed run knows.
#include <QString>
#include <QTemporaryFile>

#include "platform/partfile.h"

namespace Fexlo {

class OutputFile
{
public:
    // Fails with OutputNotOpened when the target exists and force is false,
    // or when no file can be created in its directory or in the temporary
    // folder. A target that is a symbolic link stands for the file it points
    // to, and the link stays.
    OutputFile(const QString &target, bool force);
    ~OutputFile();

    // The output composed so far, to seek in, read and write over.
    QFile &file();
    // Each fails with OutputNotWritten and the system's reason; a full
    // temporary folder is named.
    void write(const QByteArray &data);
    void write(const char *data, qint64 size);
    void flush();
    qint64 pos() const;
    // Writes the composed output beside the target and renames it over the
    // target. Whoever read the input has let go of it by now.
    void commit();

private:
    [[noreturn]] void composingFailed(int errnum) const;

    QString m_target;
    PartFile m_part;
    QTemporaryFile m_file;
};

// Copies the whole of a file into the output, streaming; its last byte (0
// when it is empty).
char copyInto(const QString &source, OutputFile &out);

} // namespace Fexlo

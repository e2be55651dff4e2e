#pragma once
// The result of a command is written to a temporary file beside the target
// and renamed over it only when everything succeeded, so a failed command
// never leaves a half-written or damaged file behind, even when input and
// output are the same file. The temporary is the program's own kind, which
// its clean-up after a killed run knows.
#include <QFile>
#include <QString>

#include "platform/partfile.h"

namespace Fexlo {

class OutputFile
{
public:
    // Fails with OutputNotOpened when the target exists and force is false,
    // or when no file can be created in its directory. A target that is a
    // symbolic link stands for the file it points to, and the link stays.
    OutputFile(const QString &target, bool force);
    ~OutputFile();

    QFile &file();
    // Each fails with OutputNotWritten and the system's reason.
    void write(const QByteArray &data);
    void write(const char *data, qint64 size);
    void flush();
    qint64 pos() const;
    // Renames the finished file over the target.
    void commit();

private:
    QString m_target;
    PartFile m_part;
    QFile m_file;
};

// Copies the whole of a file into the output, streaming.
void copyInto(const QString &source, OutputFile &out);

} // namespace Fexlo

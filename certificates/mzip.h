#pragma once
// Packs files into a ZIP archive with the external zip program.
#include <QObject>
#include <QString>
#include <QStringList>

class MZip : public QObject
{
    Q_OBJECT
public:
    // Packs the listed files (paths, normally inside the directory) into the
    // archive; the target is taken relative to the directory. True when the
    // archive is in place. Every failure, also one after the zip program
    // succeeded, is thrown as an error WorkerMessage; no partial archive is
    // left at the target.
    static bool zip(const QString &target, const QString &directory, const QStringList &files);
    // The whole directory.
    static bool zip(const QString &target, const QString &directory);

    // The wait for the zip program, in ms: the base (60000) plus the time
    // the entries' bytes take through a slow office link (Platform::slowLinkMs),
    // as zip reads each of them from the output folder once; the archive
    // itself is written locally.
    static int timeLimit(qint64 entryBytes);

    // Tests: the base of the wait for the zip program (60000 ms when 0).
    static void setTimeoutForTesting(int msecs);
    // Tests: the free bytes the temporary directory is taken to have after a
    // failed zip (its real free space when negative).
    static void setTemporaryFreeSpaceForTesting(qint64 bytes);
};

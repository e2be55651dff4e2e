#pragma once
// The private directory (0700) of one run's temporary files: the key-store
// copies the PDF utility reads, the archive zip works on and zip's working
// files. It is made under the temporary directory as "stilmar-run-XXXXXX",
// holds a lock for as long as it exists and is removed with everything in it
// when it goes. The lock file carries a mark only the program writes. A
// killed run leaves its directory behind; the next run, and the next start of
// the program, remove every marked directory whose lock is free (a held lock
// means its run is alive, in this process or another). A folder merely named
// like one is never touched.
#include <QByteArray>
#include <QString>

#include <memory>

class QTemporaryFile;

namespace Platform {

class FileLock;

class RunDirectory
{
public:
    // Sweeps the directories of runs that are gone, then makes this one; it
    // is the current one of this thread until it goes (a local of the
    // thread's code, so runs in one thread nest).
    RunDirectory();
    ~RunDirectory();
    RunDirectory(const RunDirectory &) = delete;
    RunDirectory &operator=(const RunDirectory &) = delete;

    // False when the directory could not be made or locked; error() then
    // gives the errno.
    bool isValid() const { return !m_path.isEmpty(); }
    int error() const { return m_error; }
    // Absolute path; empty when not valid.
    QString path() const { return m_path; }

    // The directory of the run in this thread; null when there is none.
    static RunDirectory *current();
    // The current one, else one made for the caller and kept in own (which
    // must outlive every file put in it).
    static RunDirectory *currentOr(std::unique_ptr<RunDirectory> &own);

    // Removes the directories in parent (the temporary directory when empty)
    // whose run is gone. Only the user's own directories that carry the
    // program's mark count, and no symbolic link is followed. The number
    // removed.
    static int sweep(const QString &parent = QString());

private:
    QString m_path;
    std::unique_ptr<FileLock> m_lock;
    RunDirectory *m_previous = nullptr;
    int m_error = 0;
};

// A file of the given bytes, for a reader that takes only a file name (the
// PDF utility's key store, the data-box layer's CA certificates): in the
// directory of the run in this thread, in one of its own outside a run, and
// removed when this goes.
class RunFile
{
public:
    // The name comes from pattern, whose "XXXXXX" is made unique.
    RunFile(const QString &pattern, const QByteArray &contents);
    ~RunFile();
    RunFile(const RunFile &) = delete;
    RunFile &operator=(const RunFile &) = delete;

    // False when the file could not be written whole; there is none then.
    bool isValid() const { return m_file != nullptr; }
    // Absolute path; empty when not valid.
    QString fileName() const;

private:
    std::unique_ptr<RunDirectory> m_ownDirectory;
    std::unique_ptr<QTemporaryFile> m_file; // after the directory: goes first
};

} // namespace Platform

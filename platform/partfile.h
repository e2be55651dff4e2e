#pragma once
// An output file written under a temporary name beside its target
// (".<name>.stilmar-XXXXXX") and renamed over the target only when complete:
// a killed or failed writer never leaves a part under the target's name. The
// program and fexlo write through it, so one sweep knows every temporary.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class PartFile
{
public:
    explicit PartFile(const QString &target);
    // An uncommitted temporary file is removed.
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    // Makes the temporary file (a new one, never an existing file), open for
    // reading and writing.
    bool open();
    int handle() const { return m_fd; }
    QString temporaryPath() const { return m_temporary; }
    bool write(const QByteArray &data);
    // Closes the handle, for another writer to write the temporary by name.
    void closeHandle();
    // Flushed to the disk first when sync is set (also a temporary another
    // program wrote by name), then renamed over the target. True once the
    // file is whole under the target's name, even when the directory could
    // not be flushed after the rename (see syncError).
    bool commit(bool sync);
    void discard();
    // The errno of the last failure.
    int error() const { return m_error; }
    // The errno of a directory flush that failed after a committed rename
    // (the name may be lost on a power failure); 0 when it held.
    int syncError() const { return m_syncError; }

    // The temporary's file name for a target named fileName in a directory
    // whose names may be nameMax bytes long: the part taken from the name is
    // shortened at a character boundary, so every name that fits as a target
    // fits as its temporary.
    static QString temporaryName(const QString &fileName, long nameMax, const QString &suffix);

    // Removes what a killed run left in the directory under temporary names,
    // except the paths keep() holds on to.
    static void removeStale(const QString &directory, const std::function<bool(const QString &path)> &keep);
    // Removes the temporaries of the one target (of any suffix, under the
    // name shortened as its folder needs; a link's target stands for the
    // link); the temporaries of other targets stay. The paths it removes.
    static QStringList removeStaleOf(const QString &target);

    // The file written for target: a symbolic link stays a link, and the
    // file it points to is the one replaced. Absolute.
    static QString resolvedTarget(const QString &target);

    enum class CopyResult {
        Copied,
        SourceFailed,  // the source could not be opened or read: errnum
        SourceNotRegular, // the source is no regular file (a folder, a pipe): no errno
        TargetFailed,  // the copy could not be written or renamed: errnum
        SourceChanged  // the source changed while it was read: no errno
    };
    // Copies source to target through a temporary file (in the kernel where
    // the file system allows it). The source must be a regular file (a pipe
    // is refused without waiting) and the same file, of the same size and
    // modification time, after its last byte was read; only then does
    // beforeRename run on the complete temporary (it may throw to stop the
    // copy) and the copy get the target's name.
    static CopyResult copy(const QString &source, const QString &target, int *errnum,
                           const std::function<void(const PartFile &temporary)> &beforeRename = {});
    // Tests: called after each block a copy wrote, with the bytes copied so far.
    static void setCopyBlockHookForTesting(std::function<void(const QString &source, qint64 copied)> hook);

    // Tests: replaces fsync for directories (returns 0 or an errno).
    static void setDirectorySyncForTesting(std::function<int(int fd)> sync);

private:
    bool fail();

    QString m_target;
    QString m_temporary;
    int m_fd = -1;
    int m_error = 0;
    int m_syncError = 0;
    bool m_committed = false;
};

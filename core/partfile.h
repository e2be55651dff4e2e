#pragma once
// An output file written under a temporary name beside its target
// (".<name>.stilmar-XXXXXX") and renamed over the target only when complete:
// a killed or failed writer never leaves a part under the target's name.
#include <QByteArray>
#include <QString>

#include <functional>

class PartFile
{
public:
    explicit PartFile(const QString &target);
    // An uncommitted temporary file is removed.
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    // Makes the temporary file (a new one, never an existing file).
    bool open();
    int handle() const { return m_fd; }
    QString temporaryPath() const { return m_temporary; }
    bool write(const QByteArray &data);
    // Closes the handle, for another writer to write the temporary by name.
    void closeHandle();
    // Flushed to the disk first when sync is set (also a temporary another
    // program wrote by name), then renamed over the target.
    bool commit(bool sync);
    void discard();
    // The errno of the last failure.
    int error() const { return m_error; }

    // Removes what a killed run left in the directory under temporary names,
    // except the paths keep() holds on to.
    static void removeStale(const QString &directory, const std::function<bool(const QString &path)> &keep);

    // Copies source to target through a temporary file (in the kernel where
    // the file system allows it). On failure, errnum is the reason and
    // sourceFailed tells whether reading the source failed.
    static bool copy(const QString &source, const QString &target, int *errnum, bool *sourceFailed);

private:
    bool fail();

    QString m_target;
    QString m_temporary;
    int m_fd = -1;
    int m_error = 0;
    bool m_committed = false;
};

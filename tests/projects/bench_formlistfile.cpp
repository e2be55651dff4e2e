// Adds a folder of a few large random files to a project's file list and
// prints the time beside sha1sum's time for the same files, and the peak
// memory of the process. Run by hand:
//   bench_formlistfile [directory] [megabytes per file] [files]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/resource.h>

#include "core/dialogs.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "core/msettings.h"
#include "login/currentuser.h"
#include "projects/formlistfile.h"

namespace {

// ru_maxrss is the peak resident size, which Linux reports in kilobytes. Because it is a peak, the
// value printed after adding files can never be smaller than the one taken before.
long peakKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool writeRandom(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The file is written in 8 MiB blocks, each refilled with random 32-bit words (block.size() /
    // 4 of them). The last write is cut to what remains, so a size that is not a multiple of 8 MiB
    // still comes out exact.
    QByteArray block(8 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < bytes; done += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (f.write(block.constData(), qMin<qint64>(block.size(), bytes - done)) < 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform is set before QApplication is created, so the benchmark runs without
    // a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnel-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    // Clearing comes after the application and organization names are set, so it clears only the
    // benchmark's own settings.
    QSettings().clear();
    Dialogs::resetForTesting();
    const QStringList args = app.arguments();
    // Defaults are the system temporary directory, 512 MB per file and 4 files; for example,
    // "bench_formlistfile /mnt/share 100 2" writes two 100 MB files on that share.
    QTemporaryDir tmp(args.value(1, QDir::tempPath()) + QStringLiteral("/bench-XXXXXX"));
    const qint64 megabytes = args.value(2, QStringLiteral("512")).toLongLong();
    const int count = args.value(3, QStringLiteral("4")).toInt();

    QObject root;
    new MsgCenter(&root);
    // The database file is set before Db::Database is constructed, and the saved user is made the
    // current user.
    MSettings::instance()->setValue(QStringLiteral("database/file"), tmp.filePath(QStringLiteral("bench.sqlite3")));
    auto *db = new Db::Database(&root);
    Db::dbt_users user;
    user.clear();
    user.name = QStringLiteral("bench");
    user.dir_subdir = QStringLiteral("vystup");
    currentUser(&root)->setUser(db->saveUser(user).toInt());

    const QString dir = tmp.filePath(QStringLiteral("input"));
    QDir().mkpath(dir);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        files << QStringLiteral("%1/file%2.bin").arg(dir).arg(i);
        if (!writeRandom(files.last(), megabytes << 20)) {
            fprintf(stderr, "cannot write %s\n", qPrintable(files.last()));
            return 1;
        }
    }
    // The peak is taken after the input files are written, so the "before" figure already includes
    // the writing buffer.
    const long before = peakKilobytes();

    QElapsedTimer timer;
    timer.start();
    QProcess sha1sum;
    // sha1sum reads the same files and is given no time limit; its time is the reference for the
    // file list.
    sha1sum.start(QStringLiteral("sha1sum"), files);
    sha1sum.waitForFinished(-1);
    const qint64 reference = timer.elapsed();

    FormlistFile list(nullptr);
    timer.restart();
    // The file list is given the directory, not the file names.
    list.addFiles(QVariantList{dir});
    const qint64 ours = timer.elapsed();

    printf("files: %d x %lld MB\n", count, megabytes);
    printf("sha1sum: %lld ms\n", reference);
    // A zero reference time prints a ratio of 0 rather than dividing by zero.
    printf("file list: %lld ms (%.2f x sha1sum), %d rows\n", ours, reference ? double(ours) / reference : 0.0,
           int(list.files(true).size()));
    printf("peak memory: %ld MB before adding, %ld MB after\n", before / 1024, peakKilobytes() / 1024);
    return 0;
}

// Benchmark of the copying and manifest steps over a few large files (about
// 1 GB in total), beside cp and sha512sum of the same files in the same run,
// with the time of each step and of each tool.
// Not run by ctest. Usage: bench_processing [total MiB, default 1024]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

#include "tests/worker/workerrun.h"
#include "tests/fixtures/workertestbed.h"
#include "worker/documentprojectworker.h"

namespace {
long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool writeFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, '\0');
    QRandomGenerator random{quint32(size)};
    for (qint64 done = 0; done < size; done += block.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (f.write(block.constData(), qMin<qint64>(block.size(), size - done)) < 0)
            return false;
    }
    return true;
}

// Reads the inputs once, so that both measurements start with them in the
// page cache: on a machine short of memory they may have been dropped since
// they were written, and reading them from the disk would be counted
// against whichever runs first after that.
void warm(const QStringList &files)
{
    QByteArray block(1 << 20, '\0');
    for (const QString &path : files) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            while (f.read(block.data(), block.size()) > 0) {
            }
        }
    }
}

double tools(const QStringList &files, const QString &target)
{
    QDir().mkpath(target);
    QElapsedTimer timer;
    timer.start();
    QProcess cp;
    cp.start(QStringLiteral("cp"), QStringList(files) << target);
    cp.waitForFinished(-1);
    const double copied = timer.elapsed() / 1000.0;
    QStringList copies;
    for (const QString &f : files)
        copies << target + QLatin1Char('/') + QFileInfo(f).fileName();
    QProcess sum;
    sum.start(QStringLiteral("sha512sum"), copies);
    sum.waitForFinished(-1);
    const double total = timer.elapsed() / 1000.0;
    std::printf("  cp: %.2f s, sha512sum: %.2f s\n", copied, total - copied);
    return total;
}
} // namespace

int main(int argc, char **argv)
{
    // Keys, stores and settings of this run stay in its own directory.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 total = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) << 20;
    const int count = 4;

    WorkerTestBed bed;
    QString error;
    if (!bed.setUp(&error)) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(error));
        return 1;
    }
    const QString in = bed.path(QStringLiteral("bench/vstup"));
    QDir().mkpath(in);
    QList<ProjectFileInfo> files;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = in + QStringLiteral("/601527_ZPMZ_00012_%1.bin").arg(i);
        if (!writeFile(path, total / count)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        files << ProjectFileInfo(path, true, false, false);
        paths << path;
    }
    std::printf("files: %d, %lld MiB in total\n", count, total >> 20);

    // Rounds of both, the best of each counted: on a shared machine other
    // programs' writing slows whichever runs beside it. Each starts with the
    // inputs read into the cache and nothing left to write back.
    const int rounds = 4;
    double toolTime = 0;
    double ours = 0;
    const long before = peakKiB();
    for (int round = 1; round <= rounds; ++round) {
        QDir(bed.path(QStringLiteral("bench/tools"))).removeRecursively();
        QDir(in + QStringLiteral("/vystup")).removeRecursively();
        // Whichever writes second is throttled more after the first one's
        // data was written back, so the order alternates.
        const bool toolsFirst = round % 2 == 1;
        std::printf("round %d (%s first)\n", round, toolsFirst ? "tools" : "ours");
        double tool = 0;
        const auto measureTools = [&] {
            ::sync();
            warm(paths);
            tool = tools(paths, bed.path(QStringLiteral("bench/tools")));
        };
        if (toolsFirst)
            measureTools();
        ::sync();
        warm(paths);
        QElapsedTimer timer;
        DocumentProjectWorker::setStepHookForTesting([&timer](int step) {
            std::printf("  after step %d: %.2f s\n", step, timer.elapsed() / 1000.0);
            return step < 5;
        });
        timer.start();
        const WorkerRun run = runWorker(bed.worker(files, bed.internalCertificate()));
        const double own = timer.elapsed() / 1000.0;
        if (!run.ok) {
            std::fprintf(stderr, "run failed: %s\n", qPrintable(run.titles().join(QLatin1Char('\n'))));
            return 1;
        }
        if (!toolsFirst)
            measureTools();
        toolTime = round == 1 ? tool : qMin(toolTime, tool);
        ours = round == 1 ? own : qMin(ours, own);
    }
    std::printf("cp + sha512sum: %.2f s (best of %d)\n", toolTime, rounds);
    std::printf("copy + manifest steps: %.2f s (best of %d)\n", ours, rounds);
    std::printf("peak memory: %ld KiB before the runs, %ld KiB after\n", before, peakKiB());
    std::printf("ratio %.2f\n", ours / toolTime);
    return 0;
}

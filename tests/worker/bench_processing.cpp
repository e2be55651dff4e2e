// Benchmark of the copying and manifest steps: over many small files into a
// fixed target folder, how the time grows with their number ("growth": the
// time for twice the files over the time for the files), and over a few
// large files (about 1 GB in total) beside cp and sha512sum of the same files
// in the same run, with the time of each step and of each tool ("ratio").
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

// The copy and manifest steps of a run over count files of 4 KB into the
// fixed target folder out, which starts empty; 0 when the run failed.
double smallFilesRun(WorkerTestBed &bed, const QString &in, int count, const QString &out)
{
    QList<ProjectFileInfo> files;
    for (int i = 0; i < count; ++i) {
        const QString path = in + QStringLiteral("/601527_ZPMZ_00012_%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.exists()
            && (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(4096, char('a' + i % 26))) != 4096)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 0;
        }
        files << ProjectFileInfo(path, true, false, false);
    }
    QDir(out).removeRecursively();
    DocumentProjectWorker::setStepHookForTesting([](int step) { return step < 5; });
    QElapsedTimer timer;
    timer.start();
    const WorkerRun run = runWorker(bed.worker(files, bed.internalCertificate()));
    const double own = timer.elapsed() / 1000.0;
    if (!run.ok) {
        std::fprintf(stderr, "run failed: %s\n", qPrintable(run.titles().join(QLatin1Char('\n'))));
        return 0;
    }
    return own;
}

// The time for twice as many small files over the time for the smaller
// number, the best of each over rounds taken in turns; 0 when a run failed.
double smallFilesGrowth(WorkerTestBed &bed)
{
    const int fewer = 2000;
    const QString out = bed.path(QStringLiteral("bench/cíl"));
    bed.setOutputTarget(out);
    const int rounds = 3;
    double best[2] = {0, 0};
    for (int round = 1; round <= rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            // Whichever runs first in a round alternates, as for the large files.
            const int which = round % 2 == 1 ? k : 1 - k;
            const int count = fewer << which;
            const QString in = bed.path(QStringLiteral("bench/malé soubory %1").arg(count));
            QDir().mkpath(in);
            const double own = smallFilesRun(bed, in, count, out);
            if (own <= 0)
                return 0;
            std::printf("round %d, %d files of 4 KB: %.2f s\n", round, count, own);
            best[which] = round == 1 ? own : qMin(best[which], own);
        }
    }
    QDir(out).removeRecursively();
    bed.setOutputSubdir(QStringLiteral("vystup"));
    std::printf("%d files: %.2f s, %d files: %.2f s (best of %d)\n", fewer, best[0], fewer * 2, best[1], rounds);
    return best[1] / best[0];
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
    const double growth = smallFilesGrowth(bed);
    if (growth <= 0)
        return 1;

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
    std::printf("growth %.2f\n", growth);
    std::printf("ratio %.2f\n", ours / toolTime);
    return 0;
}

// Builds a support report around a 50 MB file and prints the peak memory the
// build took, as a multiple of the file's size (the aim: under 6). Run by hand.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

#include "support/logsender.h"

namespace {
// ru_maxrss is the process's peak resident size, in KiB on Linux, and it never drops, so a later
// reading minus an earlier one is only the growth of the peak.
qint64 peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // 50 MiB, that is 52,428,800 bytes, written as 50 blocks of 1 MiB.
    const qint64 size = 50LL * 1024 * 1024;
    const QString path = dir.filePath(QStringLiteral("velky.bin"));
    {
        // The scope closes the file, flushing it, before the report reads it.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += block.size()) {
            // block.size() / 4 = 262,144 random quint32 values fill the whole 1 MiB block on each
            // pass.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
    const qint64 before = peakKiB();
    LogSender::Report report;
    report.files = {path};
    QElapsedTimer timer;
    timer.start();
    const QByteArray body = LogSender::reportBody(report);
    const qint64 elapsed = timer.elapsed();
    const qint64 after = peakKiB();
    // For example, a growth of 153,600 KiB gives 153600 × 1024 / 52428800 = 3.00.
    const double perFile = double(after - before) * 1024 / double(size);
    std::printf("body %lld bytes in %lld ms; peak grew by %lld KiB = %.2f x the file's size\n",
                static_cast<long long>(body.size()), static_cast<long long>(elapsed),
                static_cast<long long>(after - before), perFile);
    // Exits with 0 below 6 times the size and 2 otherwise; 1 means the file could not be written.
    return perFile < 6 ? 0 : 2;
}

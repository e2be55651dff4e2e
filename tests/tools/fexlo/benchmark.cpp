// Signs a 20 MB PDF with a time stamp from the local authority and compares
// the time with qpdf copying the same file.
//   fexlo_benchmark [size in MB] [repetitions]
#include "tests/fixtures/testpki.h"
#include "tests/fixtures/testtsa.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

bool run(const QString &program, const QStringList &args, const QMap<QString, QString> &env = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int repetitions = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    QTemporaryDir dir;
    TestPki pki(dir.filePath(QStringLiteral("pki")));
    QString error;
    if (!pki.create(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    TestTsa tsa(pki, TestTsa::Options{});
    if (!tsa.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    // A small document with an incompressible attachment makes a large PDF.
    const QString small = dir.filePath(QStringLiteral("small.pdf"));
    {
        QPdfWriter writer(small);
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 400), QStringLiteral("Geometrický plán"));
    }
    const QString blob = dir.filePath(QStringLiteral("blob.bin"));
    {
        QFile f(blob);
        f.open(QIODevice::WriteOnly);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < megabytes; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            f.write(chunk);
        }
    }
    const QString big = dir.filePath(QStringLiteral("big.pdf"));
    if (!run(QStringLiteral("qpdf"), {small, QStringLiteral("--add-attachment"), blob, QStringLiteral("--"), big}))
        return 1;

    const QString fexlo = QStringLiteral(STILMAR_BIN_DIR "/fexlo");
    const QMap<QString, QString> env{{QStringLiteral("FEXLO_STOREPASS"), QLatin1String(TestPki::SignerPassword)}};
    const QStringList signArgs{QStringLiteral("sign"), big, QStringLiteral("--out"), dir.filePath(QStringLiteral("signed.pdf")),
                               QStringLiteral("--force"), QStringLiteral("--digest-algorithm"), QStringLiteral("SHA512"),
                               QStringLiteral("--keystore-type"), QStringLiteral("pkcs12"), QStringLiteral("--keystore"),
                               pki.signerPkcs12()};
    const QStringList tsaArgs{QStringLiteral("--tsa-url"), tsa.url(), QStringLiteral("--ssl-truststore"), pki.caCertificate()};

    std::vector<double> copy, plain, stamped;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer t;
        t.start();
        if (!run(QStringLiteral("qpdf"), {big, dir.filePath(QStringLiteral("copy.pdf"))}))
            return 1;
        copy.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        if (!run(fexlo, signArgs, env))
            return 1;
        plain.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        if (!run(fexlo, signArgs + tsaArgs, env))
            return 1;
        stamped.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("PDF size: %.1f MB, %d runs, median times\n", QFileInfo(big).size() / 1048576.0, repetitions);
    std::printf("  qpdf copy:                 %8.1f ms\n", median(copy));
    std::printf("  fexlo sign:                %8.1f ms\n", median(plain));
    std::printf("  fexlo sign with time stamp:%8.1f ms\n", median(stamped));
    return 0;
}

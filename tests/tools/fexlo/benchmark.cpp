// Signs a 20 MB PDF with a time stamp from the local authority and compares
// the time with qpdf copying the same file; then runs what the desktop
// program runs per PDF (update-version, then sign, both in place) on a PDF of
// 16,000 small pages (about 32,000 objects), again beside qpdf copying it.
//   fexlo_benchmark [size in MB] [repetitions] [pages]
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
    // The extra variables override the inherited environment. A run counts as failed when it does
    // not finish within 120 s or exits non-zero. The tool's standard error is printed then, and
    // every caller stops the benchmark with code 1.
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

// A PDF whose every page has its own content stream: two objects a page.
bool writeManyPages(const QString &path, int pages)
{
    // Objects are numbered 1 for the catalog, 2 for the page tree and 3 for the font, then page i
    // is 4+2i and its content is 5+2i. For 2 pages that gives objects 4 to 7 and a count of 8.
    // That count is both the size of offsets (3+2·2+1) and the number of xref entries, 0 to 7.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The second line is a comment of high bytes, the usual PDF marker for a binary file.
    QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<qint64> offsets(size_t(3 + 2 * pages) + 1, 0);
    auto object = [&](int id, const QByteArray &body) {
        // Stores each object's byte position in out for the xref table below.
        offsets[size_t(id)] = out.size();
        out += QByteArray::number(id) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    object(2, "<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        // The stream Length counts the content bytes alone, without the newlines around stream and
        // endstream.
        const QByteArray content = "BT /F1 12 Tf 72 720 Td (Strana " + QByteArray::number(i + 1) + ") Tj ET";
        object(4 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents "
                              + QByteArray::number(5 + 2 * i) + " 0 R >>");
        object(5 + 2 * i, "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const qint64 xref = out.size();
    const int count = 4 + 2 * pages;
    // Every xref entry is 20 bytes: ten digits, a space, five digits, a space, a letter and CR LF.
    // Entry 0 is the head of the free list, with generation 65535.
    out += "xref\n0 " + QByteArray::number(count) + "\n0000000000 65535 f\r\n";
    for (int id = 1; id < count; ++id)
        out += QByteArray::number(offsets[size_t(id)]).rightJustified(10, '0') + " 00000 n\r\n";
    out += "trailer\n<< /Size " + QByteArray::number(count) + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref)
           + "\n%%EOF\n";
    // True only when every byte reached the file.
    return f.write(out) == out.size();
}

// Takes the vector by value, so sorting leaves the caller's timings alone. With an even count it
// returns the upper middle, for example index 2 of 4 values, and it returns 0 when empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    // The offscreen platform lets QGuiApplication, which QPdfWriter and QPainter need, start
    // without a display. Each argument goes through atoi and is raised to at least 1, so a
    // non-numeric value gives 1.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int repetitions = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const int pages = argc > 3 ? std::max(1, atoi(argv[3])) : 16000;

    QTemporaryDir dir;
    TestPki pki(dir.filePath(QStringLiteral("pki")));
    QString error;
    if (!pki.create(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The time-stamp authority uses the same PKI, whose CA certificate later becomes fexlo's trust
    // store.
    TestTsa tsa(pki, TestTsa::Options{});
    if (!tsa.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    // A small document with an incompressible attachment makes a large PDF.
    const QString small = dir.filePath(QStringLiteral("small.pdf"));
    {
        // The inner scope destroys the painter and then the writer, which finishes the PDF before
        // qpdf reads it.
        QPdfWriter writer(small);
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 400), QStringLiteral("Geometrický plán"));
    }
    const QString blob = dir.filePath(QStringLiteral("blob.bin"));
    {
        QFile f(blob);
        f.open(QIODevice::WriteOnly);
        // The 1 MiB buffer is refilled with random words for each megabyte, so the attachment is
        // exactly that many MiB and no two chunks repeat.
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < megabytes; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            f.write(chunk);
        }
    }
    const QString big = dir.filePath(QStringLiteral("big.pdf"));
    // qpdf adds blob.bin to small.pdf as an attachment and writes big.pdf, with "--" ending the
    // attachment options.
    if (!run(QStringLiteral("qpdf"), {small, QStringLiteral("--add-attachment"), blob, QStringLiteral("--"), big}))
        return 1;

    const QString fexlo = QStringLiteral(STILMAR_BIN_DIR "/fexlo");
    // The keystore password reaches fexlo through FEXLO_STOREPASS, not the command line.
    const QMap<QString, QString> env{{QStringLiteral("FEXLO_STOREPASS"), QLatin1String(TestPki::SignerPassword)}};
    // The signature goes to a separate file with --force, so big.pdf stays unchanged and every
    // repetition signs the same input.
    const QStringList signArgs{QStringLiteral("sign"), big, QStringLiteral("--out"), dir.filePath(QStringLiteral("signed.pdf")),
                               QStringLiteral("--force"), QStringLiteral("--digest-algorithm"), QStringLiteral("SHA512"),
                               QStringLiteral("--keystore-type"), QStringLiteral("pkcs12"), QStringLiteral("--keystore"),
                               pki.signerPkcs12()};
    const QStringList tsaArgs{QStringLiteral("--tsa-url"), tsa.url(), QStringLiteral("--ssl-truststore"), pki.caCertificate()};

    std::vector<double> copy, plain, stamped;
    // Each repetition times a qpdf copy, a plain signature and a time-stamped signature, in that
    // order, converting nanoseconds to milliseconds.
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

    const QString many = dir.filePath(QStringLiteral("pages.pdf"));
    if (!writeManyPages(many, pages))
        return 1;
    const QString work = dir.filePath(QStringLiteral("pages-work.pdf"));
    std::vector<double> manyCopy, manyDriver;
    for (int i = 0; i < repetitions; ++i) {
        // The working copy is restored from pages.pdf before the timer starts, because
        // update-version and sign both write back into it; without this, later rounds would work
        // on an already signed file.
        QFile::remove(work);
        QFile::copy(many, work);
        QElapsedTimer t;
        t.start();
        if (!run(QStringLiteral("qpdf"), {many, dir.filePath(QStringLiteral("pages-copy.pdf"))}))
            return 1;
        manyCopy.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        // Both fexlo steps are timed together, and a failure of either ends the benchmark.
        if (!run(fexlo, {QStringLiteral("update-version"), QStringLiteral("--version"), QStringLiteral("1.6"), work,
                         QStringLiteral("--out"), work, QStringLiteral("--only-if-lower"), QStringLiteral("--force")})
            || !run(fexlo, QStringList{QStringLiteral("sign"), work, QStringLiteral("--out"), work, QStringLiteral("--force"),
                                       QStringLiteral("--digest-algorithm"), QStringLiteral("SHA512"), QStringLiteral("--keystore-type"),
                                       QStringLiteral("pkcs12"), QStringLiteral("--keystore"), pki.signerPkcs12()}
                                + tsaArgs,
                    env))
            return 1;
        manyDriver.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("PDF of %d pages: %.1f MB, %d runs, median times\n", pages, QFileInfo(many).size() / 1048576.0, repetitions);
    std::printf("  qpdf copy:                          %8.1f ms\n", median(manyCopy));
    // The divisor is at least 1e-9 ms, so a zero copy time cannot cause a division by zero.
    std::printf("  fexlo update-version, then sign+TSA:%8.1f ms (%.2f of the copy)\n", median(manyDriver),
                median(manyDriver) / std::max(1e-9, median(manyCopy)));
    return 0;
}

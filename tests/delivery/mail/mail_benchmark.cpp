// Builds the text of a message with a large attachment the way the sender
// does and reports the time taken and the peak memory against the file size.
// Usage: stilmar_mail_benchmark [size in MB, default 50]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include "delivery/mail/emailaddress.h"
#include "delivery/mail/mimefile.h"
#include "delivery/mail/mimemessage.h"
#include "delivery/mail/mimemultipart.h"
#include "delivery/mail/mimetext.h"

// Reads the peak resident size from the VmHWM line of /proc/self/status, which is in kB: "VmHWM:
// 204800 kB" gives 204800 / 1024 = 200 MB. Without that file it falls back to getrusage, whose
// ru_maxrss Linux also reports in kB.
static double residentPeakMB()
{
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // A non-numeric argument parses as 0, which gives an empty attachment. The default of 50 means
    // 52428800 bytes.
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 50;
    const qint64 size = megabytes * 1024 * 1024;

    QTemporaryDir dir;
    const QString path = dir.filePath("vystup.zip");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // The file is written in 1 MiB blocks of pseudo-random bytes from a xorshift step. The
        // last write is cut to what remains, so the file holds exactly size bytes.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (qint64 written = 0; written < size; written += block.size()) {
            for (char &c : block) {
                x ^= x << 13; x ^= x >> 17; x ^= x << 5;
                c = char(x);
            }
            file.write(block.constData(), qMin<qint64>(block.size(), size - written));
        }
    }
    // Taken after the file is written and closed, so only the building below counts as growth.
    const double before = residentPeakMB();

    QElapsedTimer timer;
    timer.start();
    qint64 textSize = 0;
    {
        EmailAddress sender("uozi@example.test", "Jiří Novák");
        EmailAddress to("kp@example.test", "Katastrální pracoviště");
        MimeMessage message(false);
        MimeMultiPart content(MimeMultiPart::Mixed);
        MimeText text("Dobrý den,\nv příloze zasílám výsledky.");
        MimeText footer("\r\n\r\n\r\nPošta");
        MimeAttachment attachment(new QFile(path));
        attachment.setContentType("application/zip");
        message.setContent(&content);
        message.setSender(&sender);
        message.addTo(&to);
        message.setSubject("Žádost o potvrzení GP");
        message.addPart(&text);
        message.addPart(&footer);
        message.addPart(&attachment);
        // Producing the header and content text is what gets measured. If the file could not be
        // read, the run exits with 1 instead of reporting a size.
        textSize = message.headerBytes().size() + message.contentBytes().size();
        if (!attachment.readOk())
            return 1;
    }
    const qint64 ms = timer.elapsed();
    const double peak = residentPeakMB();

    // Worked: a peak of 260 MB, 60 MB before and a 50 MB attachment give 4.0, the growth in peak
    // memory per megabyte of file.
    out << "attachment: " << megabytes << " MB, message text: " << textSize / (1024.0 * 1024.0) << " MB\n"
        << "build time: " << ms << " ms\n"
        << "resident peak: " << peak << " MB (" << before << " MB before building)\n"
        << "growth / attachment size: " << (peak - before) / double(megabytes) << "\n";
    return 0;
}

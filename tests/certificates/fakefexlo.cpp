// Recording stand-in for the PDF utility, for the driver's tests. It looks
// for "control.json" next to the name it was started by, appends its command
// line and environment to "calls.jsonl" there, and then behaves as told:
//   {"exit": n, "exitByCommand": {"sign": n}, "exitByUrl": {"url": n},
//    "sleepMs": n, "sleepByUrl": {"url": n}, "crash": true, "stdout": "text",
//    "part": true}
// With "part" it opens its output's part file beside "--out" before it
// sleeps, as the utility does, and removes it when it ends by itself.
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QThread>

#include <memory>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/partfile.h"

extern char **environ;

namespace {

QString valueAfter(const QStringList &args, const QString &option)
{
    const int i = args.indexOf(option);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}

QJsonObject fileFacts(const QString &path)
{
    const QFileInfo fi(path);
    // The directory's mode as octal text ("700").
    struct stat dir;
    const QString mode = ::stat(QFile::encodeName(fi.absolutePath()).constData(), &dir) == 0
                             ? QString::number(dir.st_mode & 07777, 8)
                             : QString();
    return QJsonObject{ { "path", path }, { "exists", fi.exists() }, { "size", double(fi.size()) },
                        { "directoryMode", mode } };
}

void append(const QString &dir, const QJsonObject &line)
{
    QFile f(dir + "/calls.jsonl");
    if (f.open(QIODevice::Append)) {
        f.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        f.close();
    }
}

} // namespace

int main(int argc, char **argv)
{
    const QString dir = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    QFile controlFile(dir + "/control.json");
    QJsonObject control;
    if (controlFile.open(QIODevice::ReadOnly))
        control = QJsonDocument::fromJson(controlFile.readAll()).object();

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QJsonObject env;
    for (char **e = environ; *e; ++e) {
        const QString entry = QString::fromLocal8Bit(*e);
        const int eq = entry.indexOf('=');
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }

    QString command = args.value(0) == "--version" ? QString("version") : args.value(2);
    const QString url = valueAfter(args, "--tsa-url");
    QJsonObject call{ { "pid", double(getpid()) }, { "command", command },
                      { "args", QJsonArray::fromStringList(args) }, { "env", env } };
    if (args.contains("--keystore"))
        call.insert("keystore", fileFacts(valueAfter(args, "--keystore")));
    if (args.contains("--ssl-keystore"))
        call.insert("sslKeystore", fileFacts(valueAfter(args, "--ssl-keystore")));
    // The temporary folder it was handed, as it finds it (its mode as that
    // of a file's folder).
    if (env.contains("TMPDIR"))
        call.insert("temporaryFolder", fileFacts(env.value("TMPDIR").toString() + "/file"));
    std::unique_ptr<PartFile> part;
    if (control.value("part").toBool() && args.contains("--out")) {
        part = std::make_unique<PartFile>(valueAfter(args, "--out"));
        if (part->open() && part->write(QByteArray(4096, 'x')))
            call.insert("part", part->temporaryPath());
    }
    append(dir, call);

    int sleepMs = control.value("sleepMs").toInt();
    if (control.value("sleepByUrl").toObject().contains(url))
        sleepMs = control.value("sleepByUrl").toObject().value(url).toInt();
    if (sleepMs > 0) {
        QThread::msleep(sleepMs);
        append(dir, QJsonObject{ { "pid", double(getpid()) }, { "woke", true } });
    }

    if (control.value("crash").toBool())
        ::kill(getpid(), SIGKILL);

    const QByteArray out = control.value("stdout").toString().toUtf8();
    fwrite(out.constData(), 1, size_t(out.size()), stdout);
    fflush(stdout);
    fputs("fake fexlo stderr\n", stderr);

    int code = control.value("exit").toInt();
    if (control.value("exitByCommand").toObject().contains(command))
        code = control.value("exitByCommand").toObject().value(command).toInt();
    if (control.value("exitByUrl").toObject().contains(url))
        code = control.value("exitByUrl").toObject().value(url).toInt();
    return code;
}

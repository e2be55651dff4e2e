// Times the creation of a new database (schema, registers, all patches) by
// the program against the same scripts run by the sqlite3 tool.
//
//   bench_dbcreate [rounds]

#include <algorithm>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"

namespace {

// Sorts a copy and takes the element at size/2, which for an even count is the upper middle: for 4
// values it is index 2, the third smallest. The list must not be empty, and rounds of at least 1
// ensure that.
qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Builds one script: the three creation scripts, then each patch from 1 to Db::DB_VERSION followed
// by an update of the version row. A missing file is skipped without notice, but its version
// update is still added. Patch numbers are padded to three digits, e.g. 7 gives "patch.007.sql".
QByteArray cliScript()
{
    QStringList names = {QStringLiteral("database.sql"), QStringLiteral("cadaster_offices.sql"),
                         QStringLiteral("cadaster_areas.sql")};
    QByteArray sql;
    for (const QString &name : names) {
        QFile f(QStringLiteral(STILMAR_DB_SCRIPT_DIR "/") + name);
        if (f.open(QIODevice::ReadOnly))
            sql += f.readAll() + "\n";
    }
    for (int v = 1; v <= Db::DB_VERSION; ++v) {
        QFile f(QStringLiteral(STILMAR_DB_SCRIPT_DIR "/patch.%1.sql").arg(v, 3, 10, QLatin1Char('0')));
        if (f.open(QIODevice::ReadOnly))
            sql += f.readAll() + "\n";
        sql += "update version set version=" + QByteArray::number(v) + ";\n";
    }
    return sql;
}

} // namespace

int main(int argc, char **argv)
{
    // Runs without a display unless the caller has chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A home of its own: settings, the key file and databases never reach the user's.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // These are set before QApplication is made, so the settings and data paths resolve inside the
    // temporary home.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral(".local/share"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral(".cache"))));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    QCoreApplication::setApplicationName(QStringLiteral("varnel-bench"));
    // Discards every Qt message, so standard output holds only the timings.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // atoi gives 0 for text and negatives stay negative, so qMax makes both 1. With no argument
    // there are 5 rounds.
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    QTextStream out(stdout);

    QObject root;
    new MsgCenter(&root);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QByteArray script = cliScript();

    QList<qint64> ours;
    QList<qint64> cli;
    for (int i = 0; i < rounds; ++i) {
        const QString file = dir.filePath(QStringLiteral("ours-%1.sqlite3").arg(i));
        // Each round uses a new file, so the database object has to create it from scratch. Any
        // previous version other than 0 means it did not, and the run stops with exit code 1.
        MSettings::instance()->setValue(QStringLiteral("database/file"), file);
        QElapsedTimer timer;
        timer.start();
        {
            // The object and its parent are destroyed inside the timed span, so closing the
            // database is part of the program's time.
            QObject parent;
            Db::Database db(&parent);
            if (db.previousVersion() != 0)
                return 1;
        }
        ours << timer.elapsed();

        const QString cliFile = dir.filePath(QStringLiteral("cli-%1.sqlite3").arg(i));
        QProcess p;
        timer.restart();
        // The timer restarts before the process starts, so sqlite3's own start-up is counted. With
        // -bail it stops at the first failing statement, and closing the write channel ends its
        // input so it can exit.
        p.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), cliFile});
        p.write(script);
        p.closeWriteChannel();
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            out << "sqlite3 failed: " << p.readAllStandardError() << Qt::endl;
            return 1;
        }
        cli << timer.elapsed();
        out << "round " << i + 1 << ": program " << ours.last() << " ms, sqlite3 " << cli.last() << " ms" << Qt::endl;
    }
    // Clears the settings written under the bench's own name inside the temporary home.
    QSettings().clear();
    const qint64 a = median(ours);
    const qint64 b = median(cli);
    // Program time over sqlite3 time to two decimals: 300 ms against 200 ms prints 1.50, and a
    // zero sqlite3 median prints 0.00.
    out << "median: program " << a << " ms, sqlite3 " << b << " ms, ratio "
        << QString::number(b > 0 ? double(a) / double(b) : 0.0, 'f', 2) << Qt::endl;
    return 0;
}

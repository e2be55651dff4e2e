#pragma once
// Shared pieces of the data-store tests: a database object on a file of the
// test's choice, the message dialog's contents, and fixtures made with the
// sqlite3 command-line tool straight from the generated scripts.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include "core/messagedialog.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "tests/fixtures/testfiles.h"

namespace DbTest {

inline void setUpApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    QSettings().clear();
    // The hub without the splash object, so the start-up sequence stays out of these tests.
    static QObject *root = nullptr;
    if (!root) {
        root = new QObject();
        new MsgCenter(root);
    }
}

inline MessageDialog *dialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<MessageDialog *>(w))
            return d;
    return nullptr;
}

// Messages shown since the last clear: the dialog's counter "i/n".
inline int messageCount()
{
    MessageDialog *d = dialog();
    if (!d)
        return 0;
    const QString counter = d->findChild<QLabel *>(QStringLiteral("f_number"))->text();
    return counter.section(QLatin1Char('/'), 1).toInt();
}

inline QString lastMessage()
{
    MessageDialog *d = dialog();
    return d ? d->findChild<QLabel *>(QStringLiteral("f_message"))->text() : QString();
}

inline void clearMessages()
{
    if (MessageDialog *d = dialog()) {
        QMetaObject::invokeMethod(d, "slotClose", Qt::DirectConnection);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A database object on the given file, as the program makes it at start-up.
inline Db::Database *openDatabase(const QString &file, QObject *parent)
{
    MSettings::instance()->setValue(QStringLiteral("database/file"), file);
    return new Db::Database(parent);
}

// Deletes the project as a window or list that has just read it does (by its
// id and stored creation time); true when it was deleted.
inline bool deleteProjectAsRead(Db::Database *db, int id)
{
    return db->deleteProject(id, db->projects(id).value(0).stored_zalozeno) == Db::Database::RowDelete::Deleted;
}

inline QByteArray fileDigest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

inline QByteArray fileBytes(const QString &path)
{
    return TestFiles::readFile(path);
}

inline QString scriptPath(const QString &name)
{
    return QStringLiteral(STILMAR_DB_SCRIPT_DIR) + QLatin1Char('/') + name;
}

// A database at the given version as an older program left it: the creation
// scripts and patches 1..version run by sqlite3, then the given SQL.
inline bool makeFixture(const QString &path, int version, const QByteArray &extraSql)
{
    QFile::remove(path);
    QByteArray sql = "PRAGMA synchronous=OFF;\n";
    QStringList scripts = {QStringLiteral("database.sql"), QStringLiteral("cadaster_offices.sql"),
                           QStringLiteral("cadaster_areas.sql")};
    for (int v = 1; v <= version; ++v)
        scripts << QStringLiteral("patch.%1.sql").arg(v, 3, 10, QLatin1Char('0'));
    for (const QString &s : scripts) {
        QFile f(scriptPath(s));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        sql += f.readAll() + "\n";
    }
    sql += QByteArray("update version set version = ") + QByteArray::number(version) + ";\n" + extraSql;
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), path});
    if (!p.waitForStarted(10000))
        return false;
    p.write(sql);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (p.exitCode() != 0)
        qWarning() << p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A text as an SQL string literal, for statements written out for sqlite3
// (paths may hold an apostrophe).
inline QString sqlText(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// Reads one value through sqlite3, independent of the code under test.
inline QString sqliteValue(const QString &path, const QString &sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {path, sql});
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return QString();
    }
    // A statement sqlite3 refused must not pass for a change made elsewhere.
    if (p.exitCode() != 0)
        qWarning("sqlite3 failed: %s", p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline int csvRows(const QString &name)
{
    QFile f(QStringLiteral(STILMAR_DATA_DIR) + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int rows = -1; // the header
    while (!f.atEnd())
        if (!f.readLine().trimmed().isEmpty())
            ++rows;
    return rows;
}

// Another writer on the file, as another program (or the sqlite3 tool) is
// one: its own connection takes the write lock with the given statement,
// keeps it for the given time and commits. With a statement to run after
// the begin ("begin;" then a select) it is another program that reads, as a
// backup does, holding its read lock.
class WriteLockHolder : public QThread
{
public:
    WriteLockHolder(const QString &file, int holdMsec, const QString &begin = QStringLiteral("begin immediate;"),
                    const QString &then = QString())
        : m_file(file), m_hold(holdMsec), m_begin(begin), m_then(then)
    {
    }
    ~WriteLockHolder() override { wait(); }

    // Returns once the lock is held; false (error() tells why) when it cannot be had.
    bool lock()
    {
        start();
        m_locked.acquire();
        return m_error.isEmpty();
    }
    QString error() const { return m_error; }

protected:
    void run() override
    {
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_file);
            QSqlQuery q(db);
            if (!db.open() || !q.exec(m_begin) || (!m_then.isEmpty() && !q.exec(m_then)))
                m_error = q.lastError().text() + db.lastError().text();
            while (q.next()) {
            }
            m_locked.release();
            if (m_error.isEmpty()) {
                QThread::msleep(m_hold);
                q.exec(QStringLiteral("commit;"));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

private:
    QString m_file;
    int m_hold;
    QString m_begin;
    QString m_then;
    QString m_error;
    QSemaphore m_locked;
};

} // namespace DbTest

#pragma once
// What every processing test needs: a test PKI and a local time-stamp
// authority, a database with the signing certificates and the authority row,
// the PDF utility of this build, a logged-in user and a project's input files
// made at test time.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "db/records.h"
#include "tests/fixtures/testpki.h"
#include "tests/fixtures/testtsa.h"
#include "worker/projectfileinfo.h"

class DocumentProjectWorker;

class WorkerTestBed
{
public:
    WorkerTestBed();
    ~WorkerTestBed();

    // Makes the PKI, starts the authority, opens the database, logs a user
    // in; false and a message on failure.
    bool setUp(QString *error);

    QString path(const QString &name) const { return m_dir.filePath(name); }
    TestPki &pki() { return *m_pki; }
    TestTsa &tsa() { return *m_tsa; }

    // A certificates row of the logged-in user; its id.
    int addCertificate(const QString &type, const QString &name, const QByteArray &key, const QString &password,
                       const QString &alias = QString());
    int addTimeAuthority(const QString &url, const QString &url2 = QString(), const QString &user = QString(),
                         const QString &password = QString(), int loginCertificate = 0);
    // The key-store signer of the PKI and the same certificate in the system
    // store, both made once.
    int internalCertificate() const { return m_internal; }
    int storeCertificate() const { return m_store; }
    int timeAuthority() const { return m_timeAuthority; }

    // The logged-in user's output rule: a subdirectory of the input or a
    // fixed target.
    void setOutputSubdir(const QString &subdir);
    void setOutputTarget(const QString &target);

    // A new input directory with a "zpmz" project's files: a geometric plan
    // and a request (PDFs), three survey-record documents.
    QList<ProjectFileInfo> makeProject(const QString &name);
    static QByteArray pdfBytes(const QString &text);
    // The bytes of every file below the directory, by relative path; the
    // subdirectory "except" left out.
    static QMap<QString, QByteArray> snapshot(const QString &dir, const QString &except = QString());

    // A worker set up for the project (certificate, authority, files, input
    // directory, certification 7/2026).
    DocumentProjectWorker *worker(const QList<ProjectFileInfo> &files, int certificate, bool dsps = false);

    // Runs a program; its merged output.
    static QByteArray run(const QString &program, const QStringList &args, int *exitCode = nullptr);
    static QByteArray readFile(const QString &path);

private:
    void saveUser(const Db::dbt_users &row);

    QTemporaryDir m_dir;
    QObject m_root;
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<TestTsa> m_tsa;
    int m_user = 0;
    int m_internal = 0;
    int m_store = 0;
    int m_timeAuthority = 0;
    int m_projects = 0;
};

#pragma once
// Shared set-up of the support tests: the application as the data-store tests
// set it up, the log, and a recording HTTPS service whose CA the requests trust.
#include <QCoreApplication>
#include <QSslCertificate>
#include <QStringList>

#include <memory>

#include "core/log.h"
#include "core/msettings.h"
#include "support/service.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/testhttpserver.h"
#include "tests/fixtures/testpki.h"

namespace SupportTest {

// The program's in-memory log from a mark on (the splash installs the log
// handler on first use of the settings).
inline QString logSince(qsizetype mark)
{
    return Log::memoryLog().mid(mark);
}

inline void setUpApplication()
{
    DbTest::setUpApplication();
    // The splash's start-up installs the log handler at the first event loop.
    MSettings::instance();
    QCoreApplication::processEvents();
}

inline bool trust(const TestPki &pki)
{
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(pki.caCertificate());
    Service::addCaCertificatesForTesting(ca);
    return !ca.isEmpty();
}

// A test PKI in dir/pki whose CA the service requests trust, and a recording
// HTTPS server in dir/server with its certificate; the server is null on failure.
inline std::unique_ptr<TestHttpServer> startHttpsService(const QString &dir, std::unique_ptr<TestPki> &pki,
                                                         QString *error)
{
    pki = std::make_unique<TestPki>(dir + QStringLiteral("/pki"));
    if (!pki->create(error))
        return nullptr;
    if (!trust(*pki)) {
        *error = QStringLiteral("no CA certificate");
        return nullptr;
    }
    auto server = std::make_unique<TestHttpServer>(dir + QStringLiteral("/server"), pki.get());
    if (!server->start(error))
        return nullptr;
    return server;
}

} // namespace SupportTest

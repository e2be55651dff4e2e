#pragma once
// Shared set-up of the support tests: the application identity, a hub, the
// test PKI's CA trusted by the service requests, and the log.
#include <QCoreApplication>
#include <QSettings>
#include <QSslCertificate>
#include <QStringList>

#include "core/log.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "support/service.h"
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
    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    QSettings().clear();
    static QObject *root = nullptr;
    if (!root) {
        root = new QObject();
        new MsgCenter(root);
        // The splash's start-up installs the log handler at the first event loop.
        MSettings::instance();
        QCoreApplication::processEvents();
    }
}

inline bool trust(const TestPki &pki)
{
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(pki.caCertificate());
    Service::addCaCertificatesForTesting(ca);
    return !ca.isEmpty();
}

} // namespace SupportTest

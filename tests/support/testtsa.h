#pragma once
// A local RFC 3161 time-stamp authority for tests: `openssl ts -reply`
// behind a small HTTP or HTTPS server on 127.0.0.1 on a free port, with an
// optional Basic login and an optional required client certificate. Its
// tokens are signed by the TestPki's time-stamping certificate.
#include "tests/support/testpki.h"

#include <QProcess>
#include <QString>

#include <memory>

class TestTsa
{
public:
    enum class Mode {
        Grant,   // a valid token
        Chunked, // a valid token in an HTTP/1.1 chunked body
        Reject,  // an RFC 3161 rejection
        Garbage, // HTTP 200 with random bytes
        Silent,  // reads the request and never answers
        Error,   // HTTP 500
    };

    struct Options {
        bool https = false;
        QString user;                   // Basic login required when not empty
        QString password;
        bool requireClientCertificate = false; // https only; issued by the TestPki root
    };

    TestTsa(const TestPki &pki, const Options &options);
    ~TestTsa();

    bool start(QString *error);
    void stop();
    void setMode(Mode mode);

    QString url() const;
    int port() const { return m_port; }
    // Lines the server logged, one per request or failed handshake.
    QStringList log() const;

private:
    const TestPki &m_pki;
    Options m_options;
    std::unique_ptr<QProcess> m_process;
    QString m_dir;
    int m_port = 0;
};

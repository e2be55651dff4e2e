#pragma once
// Test side of the mock ISDS service: a throw-away PKI, the mock process, and
// reading back what the client sent.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The shared test PKI in the files the mock and the client read: its root,
// a root that signed nothing here, and the mock's certificate and key in one
// PEM file, either for 127.0.0.1 or for another host name only.
struct MockPki
{
    QString caPem;
    QString otherCaPem;
    QString serverPem;
    QString wrongNamePem;
    QString error;

    bool create(const QString &dir);
};

class MockIsds
{
public:
    ~MockIsds();
    // Extra arguments: --answer, --user, --password (see isdsmock.cpp).
    bool start(const QString &pem, const QStringList &arguments);
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    QByteArray hostUtf8() const { return url().toUtf8(); }
    // Every request received so far, raw, in order.
    QList<QByteArray> requests() const;
    QString error() const { return m_error; }

private:
    QProcess m_process;
    QTemporaryDir m_records;
    int m_port = 0;
    QString m_error;
};

// One recorded HTTP request, split and with its CreateMessage read out.
struct RecordedRequest
{
    QByteArray requestLine;
    QMap<QByteArray, QByteArray> headers;   // lower-case names
    QByteArray body;

    bool parsed = false;
    QMap<QString, QString> envelope;        // element -> text, when not nil
    QStringList nilElements;
    struct File
    {
        QMap<QString, QString> attributes;
        QByteArray encodedContent;          // decoded bytes
        bool hasXmlContent = false;
    };
    QList<File> files;

    static RecordedRequest parse(const QByteArray &raw);
    // The CreateMessage element as a document of its own.
    QByteArray createMessageDocument() const;
};

// Validates a document against the service's schema with xmllint; empty on
// success, else xmllint's report.
QString validateAgainstSchema(const QByteArray &document);

// A port on 127.0.0.1 where nothing listens.
int closedPort();

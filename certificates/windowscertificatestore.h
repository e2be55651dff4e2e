#pragma once
// The user's personal certificate store "MY" and its certificates, over the
// store's platform operations (platform/certstore).
#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QStringList>

#include "db/records.h"

namespace Platform {
namespace CertStore {
struct StoreHandle;
struct Context;
} // namespace CertStore
} // namespace Platform

// One certificate of the store. A plain value: copies share the context and
// none of them releases it.
class WindowsCertificateContext
{
public:
    WindowsCertificateContext(const Platform::CertStore::Context *context = nullptr);

    bool isNull() const { return !m_context; }
    const Platform::CertStore::Context *context() const { return m_context; }

    // The friendly display name, at most 255 characters; null on failure.
    QString getAlias() const;
    // The subject in X.500 string form; null for none or an empty name.
    QString subject() const;
    // The common name read from the subject's CN entry as UTF-8 (commas and
    // non-ASCII letters intact); null when there is none.
    QString commonName() const;
    // Validity as local date-times converted from the certificate's UTC
    // times; null for a null context.
    QDateTime validFrom() const;
    QDateTime validTo() const;
    // A certificates row of keystore type "Windows-MY"; isNull for a null context.
    Db::dbt_certificates certificateRecord() const;

    // A PKCS #7 SignedData in DER carrying the data (SHA-512, no signed
    // attributes, the signer's certificate included).
    bool signMessage(const QByteArray &data, QByteArray &signedMessage) const;
    // The signed message of the bytes, made in memory for the caller to write.
    bool sign(const QByteArray &data, QByteArray *signature) const;

private:
    const Platform::CertStore::Context *m_context;
};

class WindowsCertificateStore : public QObject
{
    Q_OBJECT
public:
    class const_iterator
    {
    public:
        explicit const_iterator(const Platform::CertStore::Context *context = nullptr);
        const_iterator &operator++();
        WindowsCertificateContext operator*() const { return m_wrapped; }
        const WindowsCertificateContext *operator->() const { return &m_wrapped; }
        bool operator!=(const const_iterator &other) const { return m_context != other.m_context; }
        bool operator==(const const_iterator &other) const { return m_context == other.m_context; }
        // Releases the current context; the iterator becomes the end.
        void release();

    private:
        const Platform::CertStore::Context *m_context;
        WindowsCertificateContext m_wrapped;
    };

    // Opens the store of that name ("MY").
    explicit WindowsCertificateStore(const QString &storeName = QStringLiteral("MY"));
    ~WindowsCertificateStore() override;

    bool isOpen() const { return m_store != nullptr; }
    void close();

    const_iterator begin() const;
    const_iterator end() const { return const_iterator(); }

    // Certificates whose alias equals the text exactly.
    int numOccurrences(const QString &alias) const;
    // The first certificate with the alias, still referenced (the caller
    // releases it with release()); null when none has it.
    WindowsCertificateContext getCertContext(const QString &alias) const;
    QStringList aliases() const;
    QString firstAlias() const;
    // The selection dialog; the chosen certificate (the caller releases it)
    // or null when cancelled or the store is not open.
    WindowsCertificateContext selectCertificate() const;
    // The dialog, then the row of the chosen certificate (isNull when none).
    Db::dbt_certificates selectCertificateRecord() const;

    // Releases a context the store handed out.
    static void release(const WindowsCertificateContext &context);

private:
    QString m_storeName;
    Platform::CertStore::StoreHandle *m_store = nullptr;
};

/*
 * Wraps the platform certificate-store calls: a store object opens a named system store and closes
 * it when destroyed, its iterator walks the certificates one context after another, and each
 * context is wrapped in a WindowsCertificateContext value that reads names and validity and signs
 * data. Lookups by alias walk the store comparing getAlias, and a found or selected context is
 * handed to the caller, who gives it back through release. A store that failed to open gives an
 * iterator already at end, so every query returns empty or null.
 */
#include "certificates/windowscertificatestore.h"

#include "platform/certstore/certificateselectiondialog.h"
#include "platform/certstore/certstore.h"

#include <QDebug>
#include <QFileDevice>

#include "core/log.h"

namespace CS = Platform::CertStore;

// ---- WindowsCertificateContext ------------------------------------------------

WindowsCertificateContext::WindowsCertificateContext(const CS::Context *context)
    : m_context(context)
{
}

QString WindowsCertificateContext::getAlias() const
{
    if (!m_context) {
        qDebug() << STILMAR_FUNC << "Invalid certificate context.";
        return QString();
    }
    const QString name = CS::friendlyDisplayName(m_context);
    if (name.isNull()) {
        qDebug() << STILMAR_FUNC << "CertGetName failed.";
        return QString();
    }
    // The system's name buffer holds 255 characters and the terminating zero.
    QString alias = name.left(CS::MaxAliasLength);
    // Cutting at 255 characters could split a surrogate pair: a name whose 255th character is the
    // first half of an emoji is shortened to 254, so no lone half is left.
    if (alias.size() == CS::MaxAliasLength && alias.back().isHighSurrogate())
        alias.chop(1);
    return alias;
}

QString WindowsCertificateContext::subject() const
{
    if (!m_context)
        return QString();
    const QString s = CS::subjectString(m_context);
    // An empty subject is turned into a null string, so callers can test isNull alone.
    return s.isEmpty() ? QString() : s;
}

QString WindowsCertificateContext::commonName() const
{
    if (!m_context)
        return QString();
    const CS::Entry &e = CS::entryOf(m_context);
    if (!e.certificate)
        return QString();
    const QStringList cn = CS::nameValues(X509_get_subject_name(e.certificate.get()), NID_commonName);
    return cn.isEmpty() ? QString() : cn.first();
}

QDateTime WindowsCertificateContext::validFrom() const
{
    if (!m_context)
        return QDateTime();
    const QDateTime utc = CS::notBefore(CS::entryOf(m_context).certificate.get());
    // An unreadable time stays null instead of being converted; validTo below follows the same
    // rule.
    return utc.isValid() ? utc.toLocalTime() : QDateTime();
}

QDateTime WindowsCertificateContext::validTo() const
{
    if (!m_context)
        return QDateTime();
    const QDateTime utc = CS::notAfter(CS::entryOf(m_context).certificate.get());
    return utc.isValid() ? utc.toLocalTime() : QDateTime();
}

Db::dbt_certificates WindowsCertificateContext::certificateRecord() const
{
    Db::dbt_certificates row;
    if (!m_context)
        return row;
    const QString alias = getAlias();
    // Id 0 marks a row not yet stored; the key stays empty and the password null because the
    // private key stays in the system store, and the alias serves as both name and alias.
    row.certificate = 0;
    row.user = 0;
    row.keystore_type = QStringLiteral("Windows-MY");
    row.name = alias;
    row.key = QByteArray();
    row.alias = alias;
    row.password = QString();
    row.valid_from = validFrom();
    row.valid_to = validTo();
    row.isNull = false;
    return row;
}

bool WindowsCertificateContext::signMessage(const QByteArray &data, QByteArray &signedMessage) const
{
    // Cleared first, so every failure leaves the output empty.
    signedMessage.clear();
    if (!m_context) {
        qDebug() << STILMAR_FUNC << "Getting signed BLOB size failed";
        return false;
    }
    QByteArray out;
    if (!CS::signMessage(m_context, data, &out)) {
        qDebug() << STILMAR_FUNC << "Error getting signed BLOB";
        return false;
    }
    qDebug().noquote() << STILMAR_FUNC << QStringLiteral("%1 bytes needed for the encoded BLOB.").arg(out.size());
    qDebug() << STILMAR_FUNC << "The message was signed successfully.";
    signedMessage = out;
    return true;
}

bool WindowsCertificateContext::sign(const QByteArray &data, QByteArray *signature) const
{
    QByteArray signedMessage;
    // An empty signed message counts as a failure too; on any failure the caller's signature is
    // left untouched.
    if (!signMessage(data, signedMessage) || signedMessage.isEmpty()) {
        qDebug() << STILMAR_FUNC << "Could not sign the data.";
        return false;
    }
    *signature = signedMessage;
    return true;
}

// ---- WindowsCertificateStore ----------------------------------------------------

WindowsCertificateStore::const_iterator::const_iterator(const CS::Context *context)
    : m_context(context), m_wrapped(context)
{
}

WindowsCertificateStore::const_iterator &WindowsCertificateStore::const_iterator::operator++()
{
    // On the end iterator, or when the context has no store, the iterator stays where it is.
    if (!m_context)
        return *this;
    CS::StoreHandle *store = CS::storeOf(m_context);
    if (!store)
        return *this;
    m_context = CS::nextCertificate(store, m_context);
    // The wrapper is refreshed so * and -> see the new certificate; a null next context makes the
    // iterator equal end().
    m_wrapped = WindowsCertificateContext(m_context);
    return *this;
}

void WindowsCertificateStore::const_iterator::release()
{
    // Needed when a walk stops before the end, as in firstAlias, since the current context is
    // still held.
    CS::freeContext(m_context);
    m_context = nullptr;
    m_wrapped = WindowsCertificateContext();
}

WindowsCertificateStore::WindowsCertificateStore(const QString &storeName)
    : m_storeName(storeName)
{
    // A failed open leaves m_store null; begin() then returns end() and every lookup comes back
    // empty.
    m_store = CS::openSystemStore(storeName);
    if (m_store)
        qDebug() << STILMAR_FUNC << "The store has been opened.";
    else
        qDebug() << STILMAR_FUNC << "The store has not been opened.";
}

WindowsCertificateStore::~WindowsCertificateStore()
{
    // close() resets the pointer, so an explicit close before destruction does not close the store
    // twice.
    close();
}

void WindowsCertificateStore::close()
{
    if (m_store) {
        CS::closeStore(m_store);
        m_store = nullptr;
    }
}

WindowsCertificateStore::const_iterator WindowsCertificateStore::begin() const
{
    if (!m_store)
        return end();
    // An empty store gives a null first context, which is the same as end().
    return const_iterator(CS::nextCertificate(m_store, nullptr));
}

int WindowsCertificateStore::numOccurrences(const QString &alias) const
{
    int count = 0;
    for (const_iterator it = begin(); it != end(); ++it)
        if (it->getAlias() == alias)
            ++count;
    qDebug().noquote() << STILMAR_FUNC
                       << QStringLiteral("Number of appearances of the alias \"%1\" in WCS: %2").arg(alias).arg(count);
    return count;
}

WindowsCertificateContext WindowsCertificateStore::getCertContext(const QString &alias) const
{
    for (const_iterator it = begin(); it != end(); ++it)
        if (it->getAlias() == alias)
            return *it; // stays referenced: the walk stops here
    qDebug().noquote() << STILMAR_FUNC << QStringLiteral("The certificate with the alias %1 was not found.").arg(alias);
    return WindowsCertificateContext();
}

QStringList WindowsCertificateStore::aliases() const
{
    QStringList list;
    for (const_iterator it = begin(); it != end(); ++it) {
        const QString alias = it->getAlias();
        // Certificates whose name could not be read are skipped; duplicate aliases are kept.
        if (!alias.isNull())
            list << alias;
    }
    return list;
}

QString WindowsCertificateStore::firstAlias() const
{
    const_iterator it = begin();
    // On an empty or closed store the iterator is end(), its wrapped context is null, and the
    // alias comes back null.
    const QString alias = it->getAlias();
    it.release();
    return alias;
}

WindowsCertificateContext WindowsCertificateStore::selectCertificate() const
{
    if (!m_store)
        return WindowsCertificateContext();
    return WindowsCertificateContext(CS::selectCertificateFromStore(
        m_store, nullptr, tr("Přidat certifikát"),
        tr("Zvolte certifikát ze systémového úložiště, který chcete přidat do Stilmar.")));
}

Db::dbt_certificates WindowsCertificateStore::selectCertificateRecord() const
{
    const WindowsCertificateContext chosen = selectCertificate();
    // A cancelled dialog gives the row that certificateRecord returns for a null context.
    const Db::dbt_certificates row = chosen.certificateRecord();
    // The row holds only copied texts and dates, so the chosen context can be given back right
    // after it is read.
    release(chosen);
    return row;
}

void WindowsCertificateStore::release(const WindowsCertificateContext &context)
{
    // Copies share one context, so only one of them may be released.
    CS::freeContext(context.context());
}

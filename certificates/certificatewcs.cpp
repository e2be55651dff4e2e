/*
 * Signs with a certificate of the personal system store, named by the row's alias. init looks the
 * alias up and keeps a single match as the certificate context, and the other methods delegate to
 * that context. PDF signing gives the utility only the alias, and the utility opens the store
 * itself. The held context is released when it is replaced and when the object is destroyed.
 */
#include "certificates/certificatewcs.h"

#include "certificates/fexlo.h"
#include "core/log.h"
#include "core/msettings.h"
#include "db/records.h"

#include <QDebug>

// Read by init through MSettings; no value is set here.
const char *const CertificateWcs::ManualUrlKey = "help/manualurl";

// Works on the store named MY for the whole life of the object.
CertificateWcs::CertificateWcs(QObject *parent)
    : Certificate(parent), store(QStringLiteral("MY"))
{
}

CertificateWcs::~CertificateWcs()
{
    // Releases whatever context the object still holds.
    WindowsCertificateStore::release(certificate);
}

void CertificateWcs::setCertificate(const WindowsCertificateContext &context)
{
    // A context equal to the current one is not released, since it is the one being kept, so
    // initialising again with the same certificate leaves it valid.
    if (context.context() != certificate.context())
        WindowsCertificateStore::release(certificate);
    certificate = context;
}

bool CertificateWcs::init(const Db::dbt_certificates &row)
{
    qDebug().noquote() << STILMAR_FUNC << "Alias: " + Log::quoted(row.alias);
    // count ≤ 1 covers both zero and one: zero leaves a null context, which is reported just
    // below. Two or more are refused, since the alias cannot tell them apart.
    const int count = store.numOccurrences(row.alias);
    if (count <= 1) {
        setCertificate(store.getCertContext(row.alias));
        if (!certificate.isNull())
            return true;
        emit sigMessage(WorkerMessage(
            WorkerMessage::Error,
            tr("Certifikát \"%1\" nebyl nalezen v systémovém úložišti.").arg(row.alias),
            tr("<p>Zkuste tento certifikát odebrat a znovu přidat v&nbsp;Stilmaru.</p>"
               "<p>Existenci certifikátu v systémovém úložišti můžete zkontrolovat programem "
               "<b>stilmar-certstore</b> (příkaz <code>stilmar-certstore list</code>).</p>")));
        return false;
    }
    // No manual address is built in; without one the hint names no link.
    const QString manual = MSettings::read(QLatin1String(ManualUrlKey)).toString().trimmed();
    // The link is added only when the setting is non-empty, and its address is HTML-escaped.
    const QString manualLink = manual.isEmpty()
                                   ? QString()
                                   : tr("<p>Podrobný návod k&nbsp;řešení najdete v&nbsp;")
                                         + QStringLiteral("<a href=\"%1\">").arg(manual.toHtmlEscaped())
                                         + tr("Uživatelské příručce") + QStringLiteral("</a>")
                                         + tr(" (kapitola Certifikáty).</p>");
    emit sigMessage(WorkerMessage(
        WorkerMessage::Error,
        tr("V systémovém úložišti je více než jeden certifikát s aliasem \"%1\".").arg(row.alias),
        tr("<p>Možná řešení:</p><ul><li>Odeberte ze systémového úložiště nepoužívané certifikáty "
           "s&nbsp;aliasem \"%1\".</li><li>Změňte v systémovém úložišti popisný název podpisového "
           "certifikátu tak, aby se nekryl s&nbsp;ostatními certifikáty v&nbsp;úložišti. Poté certifikát "
           "odeberte a&nbsp;znovu přidejte v&nbsp;Stilmar.</li></ul><p>Certifikáty v systémovém úložišti "
           "můžete spravovat programem <b>stilmar-certstore</b> (příkazy <code>list</code>, "
           "<code>remove</code> a <code>import --friendly-name</code>).</p>")
                .arg(row.alias.toHtmlEscaped())
            + manualLink));
    return false;
}

QString CertificateWcs::commonName() const
{
    // From the CN entry itself: a pattern over the X.500 string would cut
    // "Ing. Jan Novák, Ph.D." at its comma and keep the opening quote.
    return certificate.commonName();
}

bool CertificateWcs::signData(const QByteArray &data, QByteArray *signature)
{
    // Delegated entirely to the context held since init.
    return certificate.sign(data, signature);
}

bool CertificateWcs::isTrusted() const
{
    qDebug() << STILMAR_FUNC << "Not implemented";
    return false;
}

bool CertificateWcs::isValidEngineer() const
{
    qDebug() << STILMAR_FUNC << "Not implemented";
    return false;
}

QDateTime CertificateWcs::validFrom() const
{
    return certificate.validFrom();
}

QDateTime CertificateWcs::validTo() const
{
    return certificate.validTo();
}

bool CertificateWcs::signPdfFile(const QString &file, const TsaAccess &tsa, Fexlo *fexlo)
{
    // Q_CHECK_PTR checks the driver before it is used.
    Q_CHECK_PTR(fexlo);
    // Without a certificate there is no alias, and the utility would pick a
    // certificate of its own choosing.
    const QString alias = certificate.getAlias();
    if (alias.isEmpty()) {
        qDebug() << STILMAR_FUNC << "No certificate to sign with.";
        return false;
    }
    // Input and output are the same path, so the PDF is signed in place; no password variables are
    // set for a system-store run.
    return fexlo->signWindowsStore(file, file, alias, tsa);
}

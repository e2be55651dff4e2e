/*
 * Narrows stored certificates to those a time-stamp authority login can use, picks the certificate
 * id that a row keeps, and checks that certificate logins go over https.
 */
#include "registers/timeauthlogin.h"

#include <QCoreApplication>

namespace TimeAuthLogin {

bool offersCertificate(const Db::dbt_certificates &certificate)
{
    // An empty password, null or not, excludes the row.
    return certificate.keystore_type == QLatin1String("INTERNAL") && !certificate.password.isEmpty();
}

QList<Db::dbt_certificates> offeredCertificates(const QList<Db::dbt_certificates> &certificates)
{
    QList<Db::dbt_certificates> offered;
    for (const Db::dbt_certificates &c : certificates)
        if (offersCertificate(c))
            offered.append(c);
    return offered;
}

int storedCertificate(bool useCertificate, int chosenCertificate)
{
    return useCertificate ? chosenCertificate : 0;
}

QString refusal(const Db::dbt_timeauths &row)
{
    // A password login has no rule about the scheme.
    if (!row.use_certificate)
        return QString();
    // An address not given yet is the required fields' matter, not this one.
    const auto usable = [](const QString &url) {
        const QString address = url.trimmed();
        return address.isEmpty() || address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    };
    if (usable(row.url) && usable(row.url2))
        return QString();
    return QCoreApplication::translate("TimeAuthLogin", "Přihlášení certifikátem vyžaduje adresu začínající https://.");
}

} // namespace TimeAuthLogin

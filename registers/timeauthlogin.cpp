#include "registers/timeauthlogin.h"

namespace TimeAuthLogin {

bool offersCertificate(const Db::dbt_certificates &certificate)
{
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

} // namespace TimeAuthLogin

/*
 * Builds the two login forms of a time-stamp authority access; any value counts as null until its
 * URL is set.
 */
#include "certificates/tsaaccess.h"

const TsaAccess TsaAccess::noTsa(0);

TsaAccess::TsaAccess(const int &certificateId)
    : useCertificate(true), certificateId(certificateId)
{
}

TsaAccess::TsaAccess(const QString &userName, const QString &password)
    : useCertificate(false), certificateId(0), userName(userName), password(password)
{
}

bool TsaAccess::isNull() const
{
    return url.isNull();
}

#pragma once
// Which stored certificates can log in to a time-stamp authority, and the
// certificate id an authority row keeps for its login kind. No widgets.
#include <QList>

#include "db/records.h"

namespace TimeAuthLogin {

// A key store kept in the database ("INTERNAL") whose password is stored with
// it: the only kind the signing tool can present to an authority unattended.
bool offersCertificate(const Db::dbt_certificates &certificate);

// The offered rows, in the order given.
QList<Db::dbt_certificates> offeredCertificates(const QList<Db::dbt_certificates> &certificates);

// The certificate id to store: the chosen one for a certificate login, 0 for a
// password login, so an unused id never blocks deleting that certificate or its user.
int storedCertificate(bool useCertificate, int chosenCertificate);

// Why the row cannot be stored, in Czech; empty when it can. The signing
// tool logs in with a certificate only over https, so a certificate login
// with an address given in another scheme would fail at the first run.
QString refusal(const Db::dbt_timeauths &row);

} // namespace TimeAuthLogin

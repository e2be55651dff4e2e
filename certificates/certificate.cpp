/*
 * Shared base of the signing certificates. The factory picks the subclass by key-store type, and
 * the validity checks read the subclass's validFrom and validTo and report through sigMessage.
 * signPdf runs the PDF utility twice per attempt: first it raises the PDF version, then it signs
 * in place, each time through a new driver from createFexlo. An authority row supplies the login
 * and up to two URLs, which are tried in order until one signs.
 */
#include "certificates/certificate.h"

#include <QLocale>

#include "certificates/certificateinternal.h"
#include "certificates/certificatewcs.h"
#include "certificates/fexlo.h"
#include "db/records.h"

namespace {
// Uses the default locale's long form, so the dates in the messages below read in the user's
// language.
QString longDate(const QDateTime &dateTime)
{
    return QLocale().toString(dateTime, QLocale::LongFormat);
}
} // namespace

Certificate::Certificate(QObject *parent)
    : QObject(parent)
{
}

Certificate::~Certificate() = default;

Certificate *Certificate::create(const QString &keystoreType, QObject *parent)
{
    // Compared case-sensitively with the stored type; any other spelling, an empty type included,
    // yields null, so callers must check the result.
    if (keystoreType == QLatin1String("INTERNAL"))
        return new CertificateInternal(parent);
    if (keystoreType == QLatin1String("Windows-MY"))
        return new CertificateWcs(parent);
    return nullptr;
}

QString Certificate::typeName(const QString &keystoreType)
{
    if (keystoreType == QLatin1String("INTERNAL"))
        return tr("Soubor PKCS #12");
    if (keystoreType == QLatin1String("Windows-MY"))
        return tr("Úložiště certifikátů");
    return keystoreType;
}

Fexlo *Certificate::createFexlo()
{
    // Parented to this certificate, so it goes with it if deleteLater has not run yet.
    Fexlo *fexlo = new Fexlo(this);
    // Messages are not shown in a dialog but forwarded through this object's sigMessage, so the
    // caller decides how to present them.
    fexlo->showMessages = false;
    connect(fexlo, &Fexlo::sigMessage, this, &Certificate::sigMessage);
    return fexlo;
}

TsaAccess Certificate::tsaAccess(const Db::dbt_timeauths *timeauth)
{
    if (!timeauth)
        return TsaAccess::noTsa;
    // A certificate login ignores the row's user name and password. Otherwise both are passed as
    // they are, and Fexlo::configureTsaAccess leaves out an empty user name.
    if (timeauth->use_certificate)
        return TsaAccess(timeauth->certificate);
    return TsaAccess(timeauth->username, timeauth->password);
}

bool Certificate::updatePdfVersion(QFile &file)
{
    Fexlo *fexlo = createFexlo();
    // Input and output are the same path, so the version is raised in place; the utility runs with
    // --only-if-lower, so a PDF already at 1.6 or above keeps its version.
    const bool result = fexlo->updateVersion(file.fileName(), file.fileName());
    fexlo->deleteLater();
    return result;
}

// Both checks read the period alike; they differ in how hard a certificate
// that is not yet valid fails, and in what counts as its end.
bool Certificate::checkPeriod(int notYetValidType, QDateTime *validTo)
{
    // A null date from the subclass fails the check with its own message; validTo is written only
    // when every check passes.
    const QDateTime from = this->validFrom();
    if (from.isNull()) {
        emit sigMessage(WorkerMessage(WorkerMessage::Error,
                                      tr("Nepodařilo se zjistit začátek období platnosti certifikátu.")));
        return false;
    }
    const QDateTime to = this->validTo();
    if (to.isNull()) {
        emit sigMessage(WorkerMessage(WorkerMessage::Error,
                                      tr("Nepodařilo se zjistit konec období platnosti certifikátu.")));
        return false;
    }
    // Only the start is checked here; each caller judges the end with its own margin.
    if (QDateTime::currentDateTime() < from) {
        emit sigMessage(WorkerMessage(notYetValidType,
                                      tr("Certifikát ještě není platný. Začátek platnosti: %1").arg(longDate(from))));
        return false;
    }
    *validTo = to;
    return true;
}

bool Certificate::checkValidity()
{
    QDateTime to;
    // A certificate that is not yet valid is an error here.
    if (!checkPeriod(WorkerMessage::Error, &to))
        return false;
    // Strictly before now, so a certificate that ends at this very moment still passes.
    if (to < QDateTime::currentDateTime()) {
        emit sigMessage(WorkerMessage(WorkerMessage::Error,
                                      tr("Certifikát už není platný. Konec platnosti: %1").arg(longDate(to))));
        return false;
    }
    return true;
}

bool Certificate::checkSigningValidity()
{
    QDateTime to;
    // A certificate that is not yet valid is only a warning when signing, but checkPeriod still
    // returns false, so signing stops either way.
    if (!checkPeriod(WorkerMessage::Warning, &to))
        return false;
    // Example: with 23 hours left, secsTo gives 82800, which is below 86400, so the check fails;
    // exactly 24 hours passes. An end already past gives a negative value and fails too.
    if (QDateTime::currentDateTime().secsTo(to) < 86400) {
        emit sigMessage(WorkerMessage(
            WorkerMessage::Warning,
            tr("Platnost certifikátu vyprší během následujících 24 hodin. Konec platnosti: %1").arg(longDate(to)),
            tr("<p>Certifikát použitý k&nbsp;podpisu musí být platný ještě 24&nbsp;hodin po doručení.</p>"
               "<p>Zdroj: <i>KDirSign / KDirVerify, podrobný návod</i></p>")));
        return false;
    }
    return true;
}

bool Certificate::signPdf(QFile &file, const Db::dbt_timeauths *timeauth)
{
    // The version is raised before signing so the signature covers the final file; a failed raise
    // stops before any signing.
    if (!updatePdfVersion(file))
        return false;
    const QString name = file.fileName();

    // No authority: one attempt, without a time stamp.
    if (!timeauth) {
        Fexlo *fexlo = createFexlo();
        const bool result = signPdfFile(name, TsaAccess::noTsa, fexlo);
        fexlo->deleteLater();
        return result;
    }

    TsaAccess tsa = tsaAccess(timeauth);
    QStringList urls;
    // Empty URLs are skipped. Example: with url empty and url2 set, there is one attempt, with
    // url2.
    if (!timeauth->url.isEmpty())
        urls << timeauth->url;
    if (!timeauth->url2.isEmpty())
        urls << timeauth->url2;
    if (urls.isEmpty()) {
        emit sigMessage(WorkerMessage(WorkerMessage::Error,
                                      tr("Časová autorita \"%1\" nemá nastavenou URL.").arg(timeauth->name),
                                      tr("Nastavte u časové autority URL serveru.")));
        return false;
    }
    // Each URL gets a new driver, so the exit code and process of a failed attempt do not carry
    // over. The first success wins, and failed attempts have already sent their messages.
    for (const QString &url : qAsConst(urls)) {
        tsa.url = url;
        Fexlo *fexlo = createFexlo();
        const bool result = signPdfFile(name, tsa, fexlo);
        fexlo->deleteLater();
        if (result)
            return true;
    }
    // Every URL failed.
    return false;
}

/*
 * Asks the version service whether a later version exists and, if the reply names one and the
 * preference allows it, posts an announcement to the message dialog. The constructor posts
 * {"version": ProgramVersion} as compact JSON through a request from Service::request, so
 * redirects are not followed and any test CAs are trusted. slotFinished handles the one reply. The
 * object ends itself on every path: an early failure in the constructor, the start of
 * slotFinished, or a single-shot timer after its life. isNewer and newVersionText are static and
 * need no instance.
 */
#include "support/newversioncheck.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QVariant>

#include "core/log.h"
#include "core/messagedialog.h"
#include "core/msettings.h"
#include "core/settingkeys.h"
#include "support/service.h"

namespace {

const QString ProgramVersion = QStringLiteral("0.3.37");
// Used both as the request's transfer time-out and as the object's life.
constexpr int LifeMs = 120000;
int lifeForTesting = 0;

// major × 10^6 + minor × 10^3 + patch in 64 bits, so large parts cannot wrap.
qint64 weight(const QStringList &parts)
{
    // Needs at least three parts, since at() does not check. A part that is not a number reads as
    // 0. Example: "1.2.3" gives 1000000 + 2000 + 3 = 1002003, and "0.3.37" gives 3037.
    return qint64(parts.at(0).toInt()) * 1000000 + qint64(parts.at(1).toInt()) * 1000 + qint64(parts.at(2).toInt());
}

// Goes through QVariant so that a numeric member yields its text. A missing key gives an empty
// string.
QString member(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toVariant().toString();
}

} // namespace

NewVersionCheck::NewVersionCheck(QObject *parent) : QObject(parent)
{
    // An empty URL means the setting is empty or is not a bare https origin, and either one turns
    // the check off.
    const QUrl url = Service::endpoint(Service::VersionUrlKey, QStringLiteral("/stilmar/version.php"));
    if (url.isEmpty()) {
        qDebug().noquote() << STILMAR_FUNC << "Kontrola nove verze je vypnuta: adresa sluzby"
                           << Service::VersionUrlKey << "neni nastavena (https)";
        // deleteLater rather than delete, because the caller still holds the pointer returned by
        // new.
        deleteLater();
        return;
    }
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("version"), ProgramVersion}}).toJson(QJsonDocument::Compact);
    // A child of this object, so deleting the object also drops the manager and any reply still
    // running.
    auto *manager = new QNetworkAccessManager(this);
    QNetworkRequest request = Service::request(url, LifeMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = manager->post(request, body);
    if (!reply) {
        qDebug().noquote() << STILMAR_FUNC << "Nepodarilo se poslat pozadavek na novou verzi: reply == NULL";
        deleteLater();
        return;
    }
    // The reply can already carry an error when post() returns; this counts as a failure without
    // waiting.
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << STILMAR_FUNC << "Nepodarilo se poslat pozadavek na novou verzi: reply error"
                           << int(reply->error()) << Log::quoted(reply->errorString());
        deleteLater();
        return;
    }
    connect(manager, &QNetworkAccessManager::finished, this, &NewVersionCheck::slotFinished);
    // The timer is bound to this object, so it is dropped if the object goes first. When it fires
    // it deletes the manager, which also ends the pending request.
    QTimer::singleShot(lifeForTesting > 0 ? lifeForTesting : LifeMs, this, &QObject::deleteLater);
}

void NewVersionCheck::slotFinished(QNetworkReply *reply)
{
    // Scheduled first so that every return below still ends the object. The deletion waits for the
    // event loop, so the rest of the slot runs.
    deleteLater();
    if (!reply) {
        qDebug().noquote() << STILMAR_FUNC << "Nepodarilo se ziskat informace o nove verzi: reply == NULL";
        return;
    }
    const QByteArray body = reply->readAll();
    // 0 when no HTTP answer arrived, which fails the range check below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        // A redirect is not followed, and counts as a failure like any other non-2xx answer.
        qDebug().noquote() << STILMAR_FUNC << "Nepodarilo se ziskat informace o nove verzi: reply error"
                           << int(reply->error()) << Log::quoted(reply->errorString()) << "HTTP" << status
                           << Log::quoted(QString::fromUtf8(body));
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // An empty body is also a parse error.
    if (error.error != QJsonParseError::NoError) {
        qDebug().noquote() << STILMAR_FUNC << "Nepodarilo se ziskat informace o nove verzi: json parse error";
        qDebug().noquote() << STILMAR_FUNC << Log::quoted(QString::fromUtf8(body));
        return;
    }
    // Anything but an object reads as an empty one.
    const QJsonObject object = document.object();
    const QString version = member(object, "version");
    // An empty, missing or malformed version is never newer, so the setting is read only for a
    // real candidate.
    if (isNewer(version) && checkEnabled())
        showNewVersion(version, member(object, "link"), member(object, "whatsnew"));
}

bool NewVersionCheck::isNewer(const QString &version)
{
    const QStringList given = version.split(QLatin1Char('.'));
    if (given.size() != 3)
        return false;
    // Example: "0.4.0" weighs 4000 > 3037, so it is newer. "0.3.37" weighs the same as the
    // program's version, so it is not.
    return weight(given) > weight(ProgramVersion.split(QLatin1Char('.')));
}

bool NewVersionCheck::checkEnabled()
{
    return MSettings::instance()
        ->value(PreferenceKeys::CheckNewVersion.key, PreferenceKeys::CheckNewVersion.defaultValue)
        .toBool();
}

QString NewVersionCheck::newVersionText(const QString &version, const QString &link, const QString &whatsnew)
{
    // Strict parsing makes a malformed link invalid instead of repairing it.
    const QUrl url(link, QUrl::StrictMode);
    // A link that fails this check drops only the visit paragraph; the version and changes are
    // still shown.
    const bool safeLink = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
    // The href gets the encoded URL and the visible text gets the link as given, both
    // HTML-escaped.
    const QString visit = safeLink ? tr("<p>Navštivte, prosím, <a href=\"%1\">%2</a></p>")
                                         .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), link.toHtmlEscaped())
                                   : QString();
    // Escaped before the <br> tags are inserted, so those tags are the only markup taken from
    // whatsnew.
    QString changes = whatsnew.toHtmlEscaped();
    // CRLF is collapsed first so that each Windows line break becomes one <br> with no stray \r.
    changes.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    changes.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    // One multi-argument arg, so a "%1" inside a value is not filled again.
    return tr("<p>K dispozici je nová verze aplikace Stilmar</p><p>Vaše současná verze: %1<br>Nová verze: %2</p>%3"
              "<p><b>Změny</b></p>%4")
        .arg(ProgramVersion, version.toHtmlEscaped(), visit, changes);
}

void NewVersionCheck::showNewVersion(const QString &version, const QString &link, const QString &whatsnew)
{
    MessageDialog::addEvent(Message(tr("Nainstalujte si novou verzi"), newVersionText(version, link, whatsnew)));
}

void NewVersionCheck::setTimeoutForTesting(int ms)
{
    lifeForTesting = ms;
}

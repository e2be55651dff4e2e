/*
 * Maps Qt Network's failure codes to Czech texts, each passed through the translation context
 * "NetworkError" so that a catalogue can replace it. The socket overload hands every cause that a
 * request can also have to the request overload, so one cause reads the same whatever reported it.
 * Only causes that belong to a socket alone get texts of their own. Two causes with no Qt code at
 * all, an untrusted certificate and an over-large answer, have parameterless functions. A code
 * that no case lists falls back to a generic text.
 */
#include "delivery/networkerror.h"

#include <QCoreApplication>

namespace NetworkError {

namespace {

// The namespace is no QObject and has no tr() of its own; every text here is looked up under
// "NetworkError", the context a translation file must use for them.
QString tr(const char *text)
{
    return QCoreApplication::translate("NetworkError", text);
}

} // namespace

// Each listed code returns a fixed text. A value that no case names, such as an integer cast to
// the enum, leaves the switch and takes the text at its end.
QString name(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::NoError: return tr("bez chyby");
    case QNetworkReply::ConnectionRefusedError: return tr("spojení odmítnuto");
    case QNetworkReply::RemoteHostClosedError: return tr("server ukončil spojení");
    case QNetworkReply::HostNotFoundError: return tr("server nebyl nalezen");
    case QNetworkReply::TimeoutError: return tr("vypršel čas spojení");
    case QNetworkReply::OperationCanceledError: return tr("operace byla zrušena");
    case QNetworkReply::SslHandshakeFailedError: return tr("zabezpečené spojení (SSL/TLS) se nepodařilo navázat");
    case QNetworkReply::TemporaryNetworkFailureError: return tr("dočasná chyba sítě");
    case QNetworkReply::NetworkSessionFailedError: return tr("připojení k síti selhalo");
    case QNetworkReply::BackgroundRequestNotAllowedError: return tr("požadavek na pozadí není povolen");
    case QNetworkReply::TooManyRedirectsError: return tr("příliš mnoho přesměrování");
    case QNetworkReply::InsecureRedirectError: return tr("přesměrování ze zabezpečeného na nezabezpečené spojení");
    case QNetworkReply::UnknownNetworkError: return tr("neznámá chyba sítě");
    case QNetworkReply::ProxyConnectionRefusedError: return tr("proxy server odmítl spojení");
    case QNetworkReply::ProxyConnectionClosedError: return tr("proxy server ukončil spojení");
    case QNetworkReply::ProxyNotFoundError: return tr("proxy server nebyl nalezen");
    case QNetworkReply::ProxyTimeoutError: return tr("vypršel čas spojení s proxy serverem");
    case QNetworkReply::ProxyAuthenticationRequiredError: return tr("proxy server vyžaduje přihlášení");
    case QNetworkReply::UnknownProxyError: return tr("neznámá chyba proxy serveru");
    case QNetworkReply::ContentAccessDenied: return tr("přístup k obsahu byl odepřen");
    case QNetworkReply::ContentOperationNotPermittedError: return tr("operace s obsahem není povolena");
    case QNetworkReply::ContentNotFoundError: return tr("obsah nebyl nalezen");
    case QNetworkReply::AuthenticationRequiredError: return tr("server vyžaduje přihlášení");
    case QNetworkReply::ContentReSendError: return tr("požadavek nešlo odeslat znovu");
    case QNetworkReply::ContentConflictError: return tr("požadavek je v rozporu se stavem obsahu");
    case QNetworkReply::ContentGoneError: return tr("obsah na serveru už není");
    case QNetworkReply::UnknownContentError: return tr("neznámá chyba obsahu");
    case QNetworkReply::ProtocolUnknownError: return tr("neznámý protokol");
    case QNetworkReply::ProtocolInvalidOperationError: return tr("operace není pro tento protokol platná");
    case QNetworkReply::ProtocolFailure: return tr("chyba protokolu");
    case QNetworkReply::InternalServerError: return tr("vnitřní chyba serveru");
    case QNetworkReply::OperationNotImplementedError: return tr("server operaci nepodporuje");
    case QNetworkReply::ServiceUnavailableError: return tr("služba není dostupná");
    case QNetworkReply::UnknownServerError: return tr("neznámá chyba serveru");
    }
    // This generic text differs from UnknownNetworkError's, so an unlisted request code is not
    // reported as a network failure.
    return tr("neznámá chyba");
}

// Shares texts with the request overload rather than repeating them, so a wording changed there
// changes here too. For example, SocketTimeoutError becomes TimeoutError and reads "vypršel čas
// spojení".
QString name(QAbstractSocket::SocketError code)
{
    // A cause a request can have too is named as the request's.
    switch (code) {
    case QAbstractSocket::ConnectionRefusedError: return name(QNetworkReply::ConnectionRefusedError);
    case QAbstractSocket::RemoteHostClosedError: return name(QNetworkReply::RemoteHostClosedError);
    case QAbstractSocket::HostNotFoundError: return name(QNetworkReply::HostNotFoundError);
    case QAbstractSocket::SocketTimeoutError: return name(QNetworkReply::TimeoutError);
    case QAbstractSocket::SslHandshakeFailedError: return name(QNetworkReply::SslHandshakeFailedError);
    // NetworkError and UnknownSocketError (below) both come out as the unknown-network text, so
    // the two cannot be told apart by their name.
    case QAbstractSocket::NetworkError: return name(QNetworkReply::UnknownNetworkError);
    case QAbstractSocket::TemporaryError: return name(QNetworkReply::TemporaryNetworkFailureError);
    case QAbstractSocket::ProxyConnectionRefusedError: return name(QNetworkReply::ProxyConnectionRefusedError);
    case QAbstractSocket::ProxyConnectionClosedError: return name(QNetworkReply::ProxyConnectionClosedError);
    case QAbstractSocket::ProxyNotFoundError: return name(QNetworkReply::ProxyNotFoundError);
    case QAbstractSocket::ProxyConnectionTimeoutError: return name(QNetworkReply::ProxyTimeoutError);
    case QAbstractSocket::ProxyAuthenticationRequiredError: return name(QNetworkReply::ProxyAuthenticationRequiredError);
    case QAbstractSocket::ProxyProtocolError: return name(QNetworkReply::UnknownProxyError);
    case QAbstractSocket::UnknownSocketError: return name(QNetworkReply::UnknownNetworkError);
    // Causes of a connection alone.
    case QAbstractSocket::SocketAccessError: return tr("přístup k síti byl odepřen");
    // These texts exist only for sockets: the request overload has no code for them.
    case QAbstractSocket::SocketResourceError: return tr("systému došly prostředky pro spojení");
    case QAbstractSocket::DatagramTooLargeError: return tr("datagram je příliš velký");
    case QAbstractSocket::AddressInUseError: return tr("adresa je již používána");
    case QAbstractSocket::SocketAddressNotAvailableError: return tr("adresa není na tomto počítači dostupná");
    case QAbstractSocket::UnsupportedSocketOperationError: return tr("operace není systémem podporována");
    case QAbstractSocket::UnfinishedSocketOperationError: return tr("předchozí operace ještě neskončila");
    case QAbstractSocket::OperationError: return tr("operace není v tomto stavu spojení možná");
    case QAbstractSocket::SslInternalError: return tr("vnitřní chyba knihovny SSL/TLS");
    case QAbstractSocket::SslInvalidUserDataError: return tr("neplatný certifikát nebo klíč pro SSL/TLS");
    }
    // An unlisted socket code reads like UnknownSocketError, not like the request overload's
    // generic fallback.
    return name(QNetworkReply::UnknownNetworkError);
}

// Takes no argument: the caller decides when a certificate counts as untrusted, and the text names
// no reason such as issuer or host name.
QString untrustedCertificate()
{
    return tr("server se prokázal certifikátem, kterému nelze důvěřovat");
}

// The text gives no limit, so it holds whatever size a caller stops reading at.
QString replyTooLarge()
{
    return tr("odpověď serveru je příliš velká");
}

} // namespace NetworkError

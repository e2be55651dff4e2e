#pragma once
// The Czech names of network failures, one table for every peer the program
// talks to over Qt Network: the time-stamp authorities, the mail server and
// the support service. Qt's own error strings are English.
#include <QAbstractSocket>
#include <QNetworkReply>
#include <QString>

namespace NetworkError {

// The failure of a request, e.g. "spojení odmítnuto".
QString name(QNetworkReply::NetworkError code);

// The failure of a plain connection; the same name as a request's for the
// same cause.
QString name(QAbstractSocket::SocketError code);

// Causes Qt Network has no code for: a server whose certificate is not
// trusted (unknown issuer, self-signed, another host's name), and an answer
// larger than the program reads.
QString untrustedCertificate();
QString replyTooLarge();

} // namespace NetworkError

#pragma once
// The one check of a TLS server's name for the clients that drive OpenSSL
// themselves (the data box through its SOAP runtime, the PDF utility's
// time-stamp client): OpenSSL's own rules, which a certificate must meet
// before any byte of a request is sent.
#include <QString>

#include <openssl/x509_vfy.h>

namespace TrustStore {

// The host named by text: a bare name or an IP literal, with "https://" (or
// "http://"), a port and the brackets of an IPv6 literal taken away. Empty when nothing is
// left.
QString peerHost(const QString &text);

// Makes verification with param require the certificate to name the host of
// text (see peerHost): an IP literal only as an IP address of the
// subjectAltName; a name only as one of its DNS names, a wildcard standing
// only for a whole left-most label, the common name read only when there
// are no DNS names. False when no host is left or OpenSSL refuses it: the
// caller must not connect then.
bool requirePeerName(X509_VERIFY_PARAM *param, const QString &text);

} // namespace TrustStore

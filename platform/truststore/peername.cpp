/*
 * Reduces a server text such as a URL to its bare host and hands that host to OpenSSL's
 * verification parameters, as an IP address when it parses as one and otherwise as a DNS name.
 */
#include "platform/truststore/peername.h"

#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace TrustStore {

namespace {

bool isIpLiteral(const QByteArray &host)
{
    // Sixteen bytes hold the binary form of either family, and constData() is NUL-terminated as
    // inet_pton needs.
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.constData(), address) == 1 || ::inet_pton(AF_INET6, host.constData(), address) == 1;
}

} // namespace

QString peerHost(const QString &text)
{
    QString host = text.trimmed();
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")}) {
        if (host.startsWith(scheme, Qt::CaseInsensitive))
            host.remove(0, scheme.size());
    }
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype end = host.indexOf(QLatin1Char(']'));
        return end < 0 ? QString() : host.mid(1, end - 1);
    }
    // One colon ends a name or an IPv4 literal before its port; more belong
    // to a bare IPv6 literal.
    if (host.count(QLatin1Char(':')) == 1)
        host.truncate(host.indexOf(QLatin1Char(':')));
    return host;
}

bool requirePeerName(X509_VERIFY_PARAM *param, const QString &text)
{
    const QByteArray host = peerHost(text).toUtf8();
    // A NUL inside would cut the C string that inet_pton and OpenSSL read, so such a host is
    // refused.
    if (host.isEmpty() || host.contains('\0'))
        return false;
    if (isIpLiteral(host))
        return X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) == 1;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(param, host.constData(), size_t(host.size())) == 1;
}

} // namespace TrustStore

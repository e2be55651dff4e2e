#pragma once
// The one check of a remote-help address "host:port", shared by the About
// dialog and the helper program that hands it to x11vnc: host a DNS name or
// an IPv4 address in dotted-quad form (no leading "-", no blank or control
// character anywhere, nothing an option parser could take for more), port
// 1-65535.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>

namespace Platform {

// Four decimal numbers 0-255 without leading zeros: the one form every
// resolver reads alike ("127.1", "0x7f.1", "2130706433" and "127.0.0.010"
// mean other addresses, or none, to other readers).
inline bool isDottedQuad(const QString &text)
{
    static const QRegularExpression quad(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}"
                       "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")));
    return quad.match(text).hasMatch();
}

inline bool parseHostPort(const QString &text, QString *host = nullptr, int *port = nullptr)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    const QString h = text.left(colon);
    const QString p = text.mid(colon + 1);
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
    if (h.size() > 253 || !digits.match(p).hasMatch())
        return false;
    const int n = p.toInt();
    if (n < 1 || n > 65535)
        return false;
    // Only letters, digits, "-" and "." pass the label check below, so no
    // blank or control character does. A name whose last label is numeric
    // is no DNS name: it is an address and must be a dotted quad.
    static const QRegularExpression label(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?")));
    static const QRegularExpression number(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    const QStringList labels = h.split(QLatin1Char('.'));
    for (const QString &l : labels) {
        if (!label.match(l).hasMatch())
            return false;
    }
    if (number.match(labels.last()).hasMatch() && !isDottedQuad(h))
        return false;
    // The resolver reads anything inet_aton takes as an address, "0x1" and
    // "0x7f.0x1" among them, whatever its last label looks like.
    in_addr address;
    if (::inet_aton(h.toLatin1().constData(), &address) != 0 && !isDottedQuad(h))
        return false;
    if (host)
        *host = h;
    if (port)
        *port = n;
    return true;
}

} // namespace Platform

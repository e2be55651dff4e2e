#pragma once
// The one check of a remote-help address "host:port", shared by the About
// dialog and the helper program that hands it to x11vnc: host a DNS name or
// an IPv4 address (no leading "-", no blank, nothing an option parser could
// take for more), port 1-65535.
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace Platform {

inline bool parseHostPort(const QString &text, QString *host = nullptr, int *port = nullptr)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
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
    QHostAddress address;
    if (address.setAddress(h)) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            return false;
    } else {
        static const QRegularExpression label(
            QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?")));
        const QStringList labels = h.split(QLatin1Char('.'));
        for (const QString &l : labels)
            if (!label.match(l).hasMatch())
                return false;
    }
    if (host)
        *host = h;
    if (port)
        *port = n;
    return true;
}

} // namespace Platform

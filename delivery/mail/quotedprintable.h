#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>

class QuotedPrintable : public QObject
{
    Q_OBJECT
public:
    // Bytes 0x20..0x7E other than "=" stay as they are, every other byte
    // becomes "=XX" (upper-case hex); blanks get no special treatment.
    static QString encode(const QByteArray &input);
    // Text for a quoted-printable body: each line break (CR LF, LF or CR)
    // becomes CR LF, and longer lines are split by soft breaks ("=" at the
    // end), so no line exceeds 76 characters; blanks before a line break
    // are escaped, as they would be lost on the way.
    static QByteArray encodeText(const QByteArray &text);
    // "=XX" gives one byte; soft line breaks are not recognised.
    static QByteArray decode(const QString &input);
};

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
    // "=XX" gives one byte; soft line breaks are not recognised.
    static QByteArray decode(const QString &input);
};

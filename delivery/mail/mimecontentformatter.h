#pragma once
// Folds encoded content into lines of a maximum length.
#include <QObject>
#include <QString>

class MimeContentFormatter : public QObject
{
    Q_OBJECT
public:
    explicit MimeContentFormatter(int maxLength = 76);

    void setMaxLength(int length);
    int getMaxLength() const;

    // Plain mode: lines of exactly the maximum length, no CR LF after the last.
    // Quoted-printable mode: soft breaks ("=" CR LF) that never split an "=XX".
    QString format(const QString &content, bool quotedPrintable = false) const;

private:
    int max_length;
};

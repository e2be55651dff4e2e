#pragma once
// One mailbox of a message: an address and an optional display name.
#include <QObject>
#include <QString>

class EmailAddress : public QObject
{
    Q_OBJECT
public:
    EmailAddress(const QString &address = QString(), const QString &name = QString());

    void setName(const QString &name);
    void setAddress(const QString &address);
    const QString &getName() const;
    const QString &getAddress() const;

    // Header and envelope lines are built from these texts, so a line break
    // in a name, or a line break or angle bracket in an address, would let
    // the text add header lines or SMTP commands of its own.
    static bool isSafeAddress(const QString &address);
    static bool isSafeHeaderText(const QString &text);

private:
    QString name;
    QString address;
};

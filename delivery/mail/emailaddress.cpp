/*
 * Holds a mailbox's address and display name, and checks texts before they go into header or
 * envelope lines. An address may not contain CR, LF or angle brackets, and header text may not
 * contain CR or LF.
 */
#include "delivery/mail/emailaddress.h"

EmailAddress::EmailAddress(const QString &address, const QString &name)
    : name(name), address(address)
{
}

void EmailAddress::setName(const QString &name) { this->name = name; }
void EmailAddress::setAddress(const QString &address) { this->address = address; }
const QString &EmailAddress::getName() const { return name; }
const QString &EmailAddress::getAddress() const { return address; }

bool EmailAddress::isSafeAddress(const QString &address)
{
    // An empty address passes, because the loop finds nothing to reject.
    for (const QChar c : address) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
    }
    return true;
}

bool EmailAddress::isSafeHeaderText(const QString &text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'));
}

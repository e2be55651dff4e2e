/*
 * Defines each general and SMTP key with its default and its range or items, and turns stored
 * values into values the program can use. Integers go through text and are bounded. Choices fall
 * back to the default item. The connection name is matched in ASCII letter case. The SMTP password
 * goes through the platform's data protection on its way to and from the store. The widget helpers
 * fill a spin box or combo box from the same tables the readers use.
 */
#include "core/settingkeys.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QSpinBox>

#include "platform/dataprotection.h"

namespace PreferenceKeys {

namespace {

// Item texts and messages are translated when shown, not at static start-up
// (no translator is installed then).
QString tr(const char *text)
{
    return QCoreApplication::translate("Preferences", text);
}

} // namespace

// Default 32, bounded to 16..128 in steps of 8: a stored "200" reads as 128 and "abc" as 32.
const IntKey IconSize{QStringLiteral("general/iconsize"), 32, 16, 128, 8};
// Integer items 0, 1 and 3: a stored "2" matches none of them and selects the default item 3, at
// index 2.
const ChoiceKey ToolbarStyle{QStringLiteral("general/toolbarstyle"),
                             3,
                             {{"Ikony", 0}, {"Text", 1}, {"Ikony a text", 3}},
                             true};
const BoolKey ShowSplash{QStringLiteral("general/showsplash"), true};
const BoolKey CheckNewVersion{QStringLiteral("general/check-new-version"), true};
const BoolKey CheckCertifications{QStringLiteral("general/check-certifications"), true};
const BoolKey ExitDontAsk{QStringLiteral("general/exit-dontask"), false};
const BoolKey Check24Hours{QStringLiteral("general/check24hours"), true};
// Text items are compared exactly, so a stored "ano" matches no item and selects the default "✓"
// at index 2.
const ChoiceKey AnoZnak{QStringLiteral("general/ano-znak"),
                        QStringLiteral("✓"),
                        {{"Ano", QStringLiteral("Ano")},
                         {"A", QStringLiteral("A")},
                         {"✓", QStringLiteral("✓")}},
                        false};

const TextKey SmtpHost{QStringLiteral("smtp/host"), QString()};
// A stored "70000" reads as 60000, and "0" reads as 1.
const IntKey SmtpPort{QStringLiteral("smtp/port"), 465, 1, 60000, 1};
const TextKey SmtpUser{QStringLiteral("smtp/user"), QString()};
// A bare key name with no default; smtpPasswordForField and smtpPasswordToStore read and write it.
const QString SmtpPassword = QStringLiteral("smtp/password");
const ChoiceKey SmtpAuthMethod{QStringLiteral("smtp/authmethod"),
                               QStringLiteral("PLAIN"),
                               {{"PLAIN", QStringLiteral("PLAIN")},
                                {"LOGIN", QStringLiteral("LOGIN")}},
                               false};
// The stored values are PLAIN, SSL and TLS, with SSL as the default; smtpConnection maps other
// spellings onto them.
const ChoiceKey SmtpConnection{QStringLiteral("smtp/connection"),
                               QStringLiteral("SSL"),
                               {{"Bez šifrování", QStringLiteral("PLAIN")},
                                {"SSL", QStringLiteral("SSL")},
                                {"TLS", QStringLiteral("TLS")}},
                               false};
// Milliseconds; a stored "500" reads as 1000.
const IntKey SmtpConnectionTimeout{QStringLiteral("smtp/connectionTimeout"), 20000, 1000, 6000000, 1};
const IntKey SmtpResponseTimeout{QStringLiteral("smtp/responseTimeout"), 10000, 1000, 6000000, 1};
const IntKey SmtpResponseTimeoutCRLF{QStringLiteral("smtp/responseTimeoutCRLF"), 30000, 1000, 6000000, 1};
const IntKey SmtpSendMessageTimeout{QStringLiteral("smtp/sendMessageTimeout"), 120000, 1000, 6000000, 1};

const QString LogInclude = QStringLiteral("log/include");
const QString LogExclude = QStringLiteral("log/exclude");

int IntKey::clamp(const QVariant &stored) const
{
    bool ok = false;
    // Through text, so "465" from the file and 465 from a test read alike and
    // a number beyond int (99999999999) is no integer rather than wrapped.
    const qlonglong value = stored.toString().trimmed().toLongLong(&ok);
    // An absent value converts to empty text, which fails the parse like "4.5" or "abc" and gives
    // the default; " 465 " parses after trimming.
    if (!ok)
        return defaultValue;
    // The value is bounded in 64 bits before narrowing, so the int cast always receives a value
    // within int's range.
    return int(qBound(qlonglong(minimum), value, qlonglong(maximum)));
}

void IntKey::apply(QSpinBox *box, const QVariant &stored) const
{
    // The range is set before the value because the spin box bounds any value to its current
    // range; the other way round, a value outside the old range would be cut.
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    box->setValue(clamp(stored));
}

int ChoiceKey::indexOf(const QVariant &stored) const
{
    auto find = [this](const QVariant &wanted) {
        for (int i = 0; i < items.size(); ++i) {
            if (integer) {
                bool ok = false;
                // In integer mode both sides are compared as ints, so a stored " 3" and a stored 3
                // both match the item 3; text that does not parse matches nothing.
                const int value = wanted.toString().trimmed().toInt(&ok);
                if (ok && value == items.at(i).value.toInt())
                    return i;
            } else if (wanted.toString() == items.at(i).value.toString()) {
                return i;
            }
        }
        return -1;
    };
    const int index = find(stored);
    // For every ChoiceKey defined here the default is one of the items, so the fallback finds an
    // index; it is -1 only when both searches fail.
    return index >= 0 ? index : find(defaultValue);
}

QVariant ChoiceKey::valueAt(int index) const
{
    // -1, the index of a combo box with nothing selected, gives the default value.
    return index >= 0 && index < items.size() ? items.at(index).value : defaultValue;
}

void ChoiceKey::apply(QComboBox *box, const QVariant &stored) const
{
    // Cleared first, so applying again after a change of preferences does not add the items twice.
    box->clear();
    for (const Choice &item : items)
        box->addItem(tr(item.text), item.value);
    box->setCurrentIndex(indexOf(stored));
}

QString smtpConnection(const QVariant &stored)
{
    // An invalid QVariant is an absent key and gives "SSL"; a present empty text goes on and
    // matches nothing.
    if (!stored.isValid())
        return SmtpConnection.defaultValue.toString();
    const QString text = stored.toString();
    // Letter case in ASCII only: Unicode's rules would read "plaın" as PLAIN.
    for (const QChar c : text)
        if (c.unicode() > 127)
            return QString();
    // Checked before the table, because STARTTLS is not an item value but is asked for as "TLS".
    if (text.compare(QLatin1String("STARTTLS"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("TLS");
    // Returns the item's own spelling, so "tls" gives "TLS".
    for (const Choice &item : SmtpConnection.items)
        if (text.compare(item.value.toString(), Qt::CaseInsensitive) == 0)
            return item.value.toString();
    return QString();
}

QString smtpPasswordForField(const QVariant &stored)
{
    const QString opened = Platform::DataProtection::unprotect(stored.toString());
    // A null from unprotect, for a value that cannot be opened, gives a null string, which the
    // field shows as empty.
    return opened.isNull() ? QString() : opened;
}

// value must point to a string: it is written on every true return and left as it was on false.
// error may be null.
bool smtpPasswordToStore(const QVariant &stored, bool typed, const QString &text, QString *value,
                         QString *error)
{
    const QString old = stored.toString();
    // An untouched field returns true in every branch, so only a typed password can make the store
    // refuse.
    if (!typed) {
        // An empty or already protected value is kept byte for byte, even when this key cannot
        // open it.
        if (old.isEmpty() || Platform::DataProtection::isProtected(old)) {
            *value = old;
            return true;
        }
        // A legacy plain value: protected when the key allows, else left as it was.
        const QString protectedOld = Platform::DataProtection::protect(old);
        *value = protectedOld.isNull() ? old : protectedOld;
        return true;
    }
    if (text.isEmpty()) {
        *value = QString();
        return true;
    }
    const QString protectedText = Platform::DataProtection::protect(text);
    // A null from protect means the text could not be protected; isAvailable is then asked for the
    // reason, and its text ends the message.
    if (protectedText.isNull()) {
        QString problem;
        Platform::DataProtection::isAvailable(&problem);
        if (error)
            *error = tr("Heslo k SMTP serveru nelze uložit chráněné, nastavení nebylo uloženo. %1").arg(problem);
        // *value is left unchanged here; the caller must then write nothing.
        return false;
    }
    *value = protectedText;
    return true;
}

} // namespace PreferenceKeys

#pragma once
// The general and SMTP settings: each key with its default, range or items,
// and the rules that turn a stored value (possibly hand-edited or hostile)
// into what may be used. The preferences dialog, the first-run wizard and
// every layer that reads one of these keys take them from here, so all read
// and write the same values.
#include <QList>
#include <QString>
#include <QVariant>

class QComboBox;
class QSpinBox;

namespace PreferenceKeys {

// A key kept as a boolean or a text.
struct BoolKey
{
    QString key;
    bool defaultValue;
};

struct TextKey
{
    QString key;
    QString defaultValue;
};

// An integer kept within a range (a spin box).
struct IntKey
{
    QString key;
    int defaultValue;
    int minimum;
    int maximum;
    int step;

    // The stored value brought into the range; a value that is no integer
    // (or is absent) gives the default.
    int clamp(const QVariant &stored) const;
    // The spin box's range, step and value from the stored value.
    void apply(QSpinBox *box, const QVariant &stored) const;
};

// One item of a choice box: its text (translated when shown) and the value
// stored for it.
struct Choice
{
    const char *text;
    QVariant value;
};

// A value chosen from a fixed list (a choice box).
struct ChoiceKey
{
    QString key;
    QVariant defaultValue;
    QList<Choice> items;
    // Integer values are compared as integers after conversion, texts exactly
    // and case-sensitively.
    bool integer;

    // The index of the item whose value equals the stored value; the default
    // item's index when none does, so an unchanged dialog never blanks the key.
    int indexOf(const QVariant &stored) const;
    // The value of the item at index; the default value for any other index.
    QVariant valueAt(int index) const;
    // Fills the box with the items (value under the user role) and selects
    // the item for the stored value.
    void apply(QComboBox *box, const QVariant &stored) const;
};

// --- general ---
extern const IntKey IconSize;          // "general/iconsize"
extern const ChoiceKey ToolbarStyle;   // "general/toolbarstyle"
extern const BoolKey ShowSplash;       // "general/showsplash"
extern const BoolKey CheckNewVersion;  // "general/check-new-version"
extern const BoolKey CheckCertifications; // "general/check-certifications"
extern const BoolKey ExitDontAsk;      // "general/exit-dontask"
extern const BoolKey Check24Hours;     // "general/check24hours"
extern const ChoiceKey AnoZnak;        // "general/ano-znak"

// --- SMTP ---
extern const TextKey SmtpHost;         // "smtp/host"
extern const IntKey SmtpPort;          // "smtp/port", 1 to 60000
extern const TextKey SmtpUser;         // "smtp/user"
extern const QString SmtpPassword;     // "smtp/password", stored protected
extern const ChoiceKey SmtpAuthMethod; // "smtp/authmethod": Plain, Login
extern const ChoiceKey SmtpConnection; // "smtp/connection": Plain, SSL, TLS
extern const IntKey SmtpConnectionTimeout;    // milliseconds, 1000 to 6000000
extern const IntKey SmtpResponseTimeout;
extern const IntKey SmtpResponseTimeoutCRLF;
extern const IntKey SmtpSendMessageTimeout;

// The connection "smtp/connection" asks for: "PLAIN", "SSL" or "TLS". An
// absent value is the table's default; the three in any letter case, and
// "STARTTLS" for "TLS", mean what they say. Null for anything else: a choice
// box then shows the default item, and the sender refuses to connect (a
// guess would send the password in the clear).
QString smtpConnection(const QVariant &stored);

// Log filters the preferences remove on every acceptance.
extern const QString LogInclude;
extern const QString LogExclude;

// The SMTP password as a field shows it: a protected value opened, a legacy
// plain value as it is; a protected value that cannot be opened shows empty.
QString smtpPasswordForField(const QVariant &stored);

// The value to store under "smtp/password". A typed text is protected. A field
// the user did not touch adds nothing new: a protected stored value is kept
// byte for byte (also one this key cannot open), a legacy plain one is
// protected, or kept as it was when there is no key. An empty password is
// stored empty. Returns false with a Czech sentence in error when a typed
// password cannot be protected; then nothing may be written.
bool smtpPasswordToStore(const QVariant &stored, bool typed, const QString &text, QString *value,
                         QString *error = nullptr);

} // namespace PreferenceKeys

/*
 * Normalizes the stored ZIP name and decides what form a user's password takes when it is stored.
 */
#include "registers/userrules.h"

#include "login/password.h"

namespace UserRules {

QString zipName(const QString &name)
{
    if (name.isEmpty() || name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return name;
    return name + QLatin1String(".zip");
}

QString passwordToStore(const QString &value, bool storedRow, bool *ok)
{
    *ok = true;
    // A null password on a new row falls through and is hashed as the empty string.
    if (Password::isHash(value) || (storedRow && value.isNull()))
        return value;
    const QString hashed = Password::hash(value.isNull() ? QStringLiteral("") : value);
    *ok = !hashed.isNull();
    return hashed;
}

} // namespace UserRules

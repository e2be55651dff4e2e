#include "registers/certificationbook.h"

#include <QString>

namespace CertificationBook {

QList<QDateTime> storedDates(const QList<QDateTime> &dates)
{
    QList<QDateTime> stored;
    for (const QDateTime &date : dates)
        if (date.isValid())
            stored.append(date);
    return stored;
}

// With loaded {a}, edited {b} and stored {a, c}, kept is {b, c}. The user removed a, and c was
// stored after loading, so c is kept.
QList<QDateTime> keptDates(const QList<QDateTime> &edited, const QList<QDateTime> &loaded,
                           const QList<QDateTime> &stored)
{
    QList<QDateTime> kept = edited;
    for (const QDateTime &date : stored)
        if (!loaded.contains(date) && !kept.contains(date))
            kept.append(date);
    return kept;
}

QDateTime latestDate(const QList<QDateTime> &ascending)
{
    return ascending.isEmpty() ? QDateTime() : ascending.last();
}

int linkedProject(const QString &link)
{
    QString rest = link;
    rest.remove(QStringLiteral("project:///"));
    bool ok = false;
    const int id = rest.toInt(&ok, 10);
    return ok && id > 0 ? id : 0;
}

} // namespace CertificationBook

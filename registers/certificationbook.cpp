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

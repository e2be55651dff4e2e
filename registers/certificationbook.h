#pragma once
// Rules of the certification book that need no widgets.
#include <QDateTime>
#include <QList>

namespace CertificationBook {

// The dates worth storing: a row added to the date list and never filled is dropped.
QList<QDateTime> storedDates(const QList<QDateTime> &dates);

// The dates to store over an entry that another writer (a run) may have
// changed since it was loaded: the edited ones, and each stored date that
// was not there at the load, since the user never saw it to remove it.
QList<QDateTime> keptDates(const QList<QDateTime> &edited, const QList<QDateTime> &loaded,
                           const QList<QDateTime> &stored);

// The entry's latest date (the store gives them ascending); invalid when it has none.
QDateTime latestDate(const QList<QDateTime> &ascending);

// The project id of a preview link "project:///<id>"; 0 when the rest is not a positive number.
int linkedProject(const QString &link);

} // namespace CertificationBook

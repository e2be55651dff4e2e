#pragma once
// The check of a project's file list: does it hold one complete survey
// record (ZPMZ) with its geometric plan and the request, and which cadastral
// areas, ZPMZ number and office do its file names name. Only advice to the
// user; nothing is refused because of it.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "db/records.h"

namespace ProjectFileCheck {

struct Row
{
    bool request = false;
    bool gp = false;
    bool zpmz = false;
    QString path;
};

struct Result
{
    bool ran = false;        // false for an empty list or a DSPS project: nothing below is set
    QStringList problems;    // in the order found; the list widget shows the last on top
    QStringList areas;       // "number name", visited in ascending number
    QString zpmzNumber;      // empty when none was found
    bool hasOffice = false;  // some area was known exactly once
    QString officeNumber;    // the office of the last such area
};

// The register rows of an area number.
using AreaLookup = std::function<QList<Db::dbt_cadaster_areas>(const QString &number)>;

// rows from the top of the list down. A file's size is read from disk now
// (a file gone reads as 0).
Result check(const QList<Row> &rows, bool dsps, const AreaLookup &lookup);

} // namespace ProjectFileCheck

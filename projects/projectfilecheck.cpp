/*
 * Checks a project's file rows for one complete survey record. A first pass collects the area
 * numbers and ZPMZ numbers the file names give, counts the plans and requests, and counts the
 * document kinds the survey-record rows match. A second pass turns these counts into messages in
 * the fixed order of the kinds table, then the general ones. Last, it names each area through the
 * lookup and keeps the office of uniquely known areas.
 */
#include "projects/projectfilecheck.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "projects/projectfilenames.h"

namespace {

// Uses the same context as the table's QT_TRANSLATE_NOOP marks, so the marked source strings find
// their translations at run time.
QString tr(const char *text)
{
    return QCoreApplication::translate("FormlistFile", text);
}

// pattern is matched unanchored and case-insensitively against the file name.
// superfluousNeedsOneNumber makes the "too many" message depend on exactly one ZPMZ number being
// found.
struct Kind
{
    const char *pattern;
    const char *missing;     // when no row is of the kind; nullptr: no message
    const char *superfluous; // when two or more are; nullptr: no message
    bool superfluousNeedsOneNumber;
};

// The document kinds of a survey record, in the order their rules apply.
const Kind kinds[] = {
    {"_([a-z]_)?popispole\\.pdf", QT_TRANSLATE_NOOP("FormlistFile", "ZPMZ Chybí popisové pole (popispole.pdf)"),
     QT_TRANSLATE_NOOP("FormlistFile", "ZPMZ Nadbývá popisové pole (popispole.pdf)"), true},
    {"_([a-z]_)?nacrt\\.pdf", QT_TRANSLATE_NOOP("FormlistFile", "ZPMZ Chybí náčrt (nacrt.pdf)"),
     QT_TRANSLATE_NOOP("FormlistFile", "ZPMZ Nadbývá náčrt (nacrt.pdf)"), true},
    {"_([a-z]_)?zap\\.pdf", nullptr,
     QT_TRANSLATE_NOOP("FormlistFile", "ZPMZ Zápisník měření může být nanejvýš jeden (zap.pdf)"), false},
    {"_([a-z]_)?prot\\.pdf", QT_TRANSLATE_NOOP("FormlistFile", "ZPMZ Chybí protokol o výpočtech (prot.pdf)"),
     QT_TRANSLATE_NOOP("FormlistFile", "ZPMZ Nadbývá protokol o výpočtech (prot.pdf)"), true},
    {"_([a-z]_)?vymery\\.pdf", nullptr,
     QT_TRANSLATE_NOOP("FormlistFile",
                       "ZPMZ Záznam výsledku výpočtu výměr parcel může být nanejvýš jeden (vymery.pdf)"),
     false},
    {"_([a-z]_)?vfk\\.vfk", QT_TRANSLATE_NOOP("FormlistFile", "ZPMZ Chybí návrh změny (vfk.vfk)"), nullptr, false},
    {"_([a-z]_)?ss\\.txt", nullptr, QT_TRANSLATE_NOOP("FormlistFile", "ZPMZ Návrh změny (ss.txt) může být nanejvýš jeden"),
     false},
    {"_([a-z]_)?sezvlast\\.txt", nullptr,
     QT_TRANSLATE_NOOP("FormlistFile",
                       "ZPMZ Soubor s údaji o seznámení vlastníků může být nanejvýš jeden (sezvlast.txt)"),
     false},
    {"_([a-z]_)?oprav\\.txt", nullptr,
     QT_TRANSLATE_NOOP("FormlistFile",
                       "ZPMZ Písemný podnět na opravu chybných údajů může být nanejvýš jeden (oprav.txt)"),
     false},
    {"_([a-z]_)?dsps\\.pdf", nullptr,
     QT_TRANSLATE_NOOP("FormlistFile", "ZPMZ Nadbývá kopie geodetické části dokumentace skutečného provedení "
                                       "stavby (dsps.pdf)"),
     true},
    {"_([a-z]_)?vytyc\\.pdf", nullptr,
     QT_TRANSLATE_NOOP("FormlistFile",
                       "ZPMZ Kopie dokumentace o vytyčení hranice pozemků může být nanejvýš jeden (vytyc.pdf)"),
     false},
};
// Derived from the table, so counts and patterns grow with it.
constexpr int kindCount = int(sizeof(kinds) / sizeof(kinds[0]));

} // namespace

namespace ProjectFileCheck {

Result check(const QList<Row> &rows, bool dsps, const AreaLookup &lookup)
{
    Result result;
    // Returns with ran false and every other field left at its default.
    if (rows.isEmpty() || dsps)
        return result;
    result.ran = true;

    // Compiled once per process; the optional "_x_" group lets a one-letter variant such as
    // "_a_nacrt.pdf" count as nacrt.
    static const QList<QRegularExpression> kindPatterns = [] {
        QList<QRegularExpression> list;
        for (const Kind &kind : kinds)
            list.append(QRegularExpression(QLatin1String(kind.pattern), QRegularExpression::CaseInsensitiveOption));
        return list;
    }();

    QSet<QString> gpAreas, zpmzAreas, numbers;
    QString firstGpNumber, firstZpmzNumber;
    int requests = 0, plans = 0;
    int counts[kindCount] = {};

    for (const Row &row : rows) {
        const QString name = QFileInfo(row.path).fileName();
        // Only rows marked GP or ZPMZ give area and ZPMZ numbers. A row marked both adds to both
        // area sets and counts as a plan.
        if (row.gp || row.zpmz) {
            const QString area = ProjectFileNames::areaNumber(name);
            if (!area.isNull()) {
                if (row.gp)
                    gpAreas.insert(area);
                if (row.zpmz)
                    zpmzAreas.insert(area);
            }
            const QString number = ProjectFileNames::zpmzNumber(name);
            if (!number.isNull()) {
                numbers.insert(number);
                // The first number seen on a GP row and on a ZPMZ row, in list order, for the
                // choice made after the loop.
                if (row.gp && firstGpNumber.isEmpty())
                    firstGpNumber = number;
                if (row.zpmz && firstZpmzNumber.isEmpty())
                    firstZpmzNumber = number;
            }
            if (row.gp)
                ++plans;
            // A request flag counts here for marked rows and in the else branch for unmarked ones,
            // so each flagged row counts exactly once.
            if (row.request)
                ++requests;
            if (row.zpmz)
                for (int k = 0; k < kindCount; ++k)
                    if (kindPatterns.at(k).match(name).hasMatch())
                        ++counts[k];
        } else if (row.request) {
            ++requests;
        }
        // Applies to every row, marked or not.
        if (QFileInfo(row.path).size() < 1)
            result.problems.append(tr("Soubor má nulovou velikost: %1").arg(name));
    }

    for (int k = 0; k < kindCount; ++k) {
        const Kind &kind = kinds[k];
        if (counts[k] == 0 && kind.missing)
            result.problems.append(tr(kind.missing));
        // Two nacrt files with one ZPMZ number give "Nadbývá náčrt". The same two files with two
        // ZPMZ numbers give only "Je zadaných více ZPMZ", because this kind needs one number.
        if (counts[k] >= 2 && kind.superfluous && (!kind.superfluousNeedsOneNumber || numbers.size() == 1))
            result.problems.append(tr(kind.superfluous));
    }
    if (plans == 0)
        result.problems.append(tr("Chybí geometrický plán"));
    if (requests == 0)
        result.problems.append(tr("Chybí žádanka"));
    if (numbers.size() > 1)
        result.problems.append(tr("Je zadaných více ZPMZ"));
    if (numbers.isEmpty())
        result.problems.append(tr("Není zadané žádné ZPMZ"));
    // Only a GP area missing from the ZPMZ areas is reported; a ZPMZ-only area passes. The break
    // keeps it to one message.
    for (const QString &area : std::as_const(gpAreas)) {
        if (!zpmzAreas.contains(area)) {
            result.problems.append(tr("Katastry v ZPMZ a v GP jsou rozdílné"));
            break;
        }
    }

    // A GP row's number wins over a ZPMZ row's.
    result.zpmzNumber = !firstGpNumber.isEmpty() ? firstGpNumber : firstZpmzNumber;

    // The union sorted as strings; six-digit numbers sort the same as their values.
    QStringList areas = (gpAreas + zpmzAreas).values();
    areas.sort();
    for (const QString &area : std::as_const(areas)) {
        // An empty lookup gives no names, so an area reads "number " with a trailing blank.
        const QList<Db::dbt_cadaster_areas> found = lookup ? lookup(area) : QList<Db::dbt_cadaster_areas>();
        QString areaName;
        // Zero or several matches leave the name empty. Each unique match overwrites the office,
        // so the last area in sorted order decides.
        if (found.size() == 1) {
            areaName = found.first().name;
            result.officeNumber = found.first().office_number;
            result.hasOffice = true;
        }
        result.areas.append(area + QLatin1Char(' ') + areaName);
    }
    return result;
}

} // namespace ProjectFileCheck

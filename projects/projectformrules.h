#pragma once
// The rules of the project form that need no screen: the six processing
// options, the mail-text variables, the proposed GP number, the archive
// name and the check of the certification number against the book.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "db/records.h"
#include "worker/projectfileinfo.h"

namespace ProjectFormRules {

// The six processing options of the page "Zpracování".
struct Options
{
    bool sign = false;
    bool zip = false;
    bool mail = false;
    bool pdf = false;
    bool pdfMail = false;
    bool pdfDs = false;
};

enum class Option { Sign, Zip, Mail, Pdf, PdfMail, PdfDs };

// The options after the user clicked one of them into the new state (the
// clicked one already holds it).
Options clicked(Options options, Option option, bool checked);

// The values the mail variables stand for; a missing area or office leaves
// its variables as written.
struct MailValues
{
    QString firstArea;  // "number name" as the file list's check wrote it; null: none
    bool hasOffice = false;
    QString officeName;
    QString officeNumber;
    QString gpNumber;
    QString zpmzNumber;
};

// The template with "%KUN", "%KU", "%KPN", "%KP", "%GP" and "%ZPMZ" replaced,
// the longer of each pair first.
QString substitute(const QString &templateText, const MailValues &values);

// The GP number proposed for a ZPMZ number: "number/year" with the number
// read as an integer; null when the ZPMZ number is empty or not numeric.
QString proposedGpNumber(const QString &zpmzNumber, int year);

// The archive name ending in ".zip" (compared without regard to case).
QString withZipSuffix(const QString &name);

// What the check of a certification number says: the text under the number
// and the refusal at "Zpracovat"; both empty when the number is accepted.
struct NumberProblem
{
    QString shown;
    QString refusal;
    bool isEmpty() const { return shown.isEmpty(); }
};

// The check of a certification number and year. entries: the book's entries
// of that number and year in the store's order; ownEntry: the project's own
// entry, the one its runs extend (none for a new project); next: the year's
// next free number. The own entry is checked whatever enforceSequence says:
// a processed project certifies the number and year the book holds for it.
NumberProblem certificationNumberProblem(const QList<Db::dbt_certifications> &entries,
                                         const std::optional<Db::dbt_certifications> &ownEntry, int projectId,
                                         int number, int year, int next, bool enforceSequence);

// The folder of the first request, else of the first GP, else of the first
// survey-record file, in list order; null when the list has none of them.
QString inputFolder(const QList<ProjectFileInfo> &files);

} // namespace ProjectFormRules

/*
 * Pure rules behind the project form, all working on values handed in. clicked keeps the six
 * processing options in one of two modes: signing (sign, zip, mail) or PDF (pdf, pdfMail, pdfDs).
 * substitute fills the mail template. The other functions give the proposed GP number, the archive
 * name, the certification-number verdict and the input folder.
 */
#include "projects/projectformrules.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace ProjectFormRules {

Options clicked(Options o, Option option, bool checked)
{
    auto leavePdfMode = [&o] { o.pdf = o.pdfMail = o.pdfDs = false; };
    auto leaveSignMode = [&o] { o.sign = o.zip = o.mail = false; };
    switch (option) {
    // Unchecking sign falls back to PDF mode and clears zip and mail, which need signing.
    case Option::Sign:
        o.sign = checked;
        if (checked) {
            leavePdfMode();
        } else {
            o.pdf = true;
            o.zip = o.mail = false;
        }
        break;
    // Zip implies signing; unchecking it clears mail, which needs zip.
    case Option::Zip:
        o.zip = checked;
        if (checked) {
            o.sign = true;
            leavePdfMode();
        } else {
            o.mail = false;
        }
        break;
    case Option::Mail:
        o.mail = checked;
        if (checked) {
            o.sign = o.zip = true;
            leavePdfMode();
        }
        break;
    // Unchecking pdf switches to signing mode: {pdf, pdfMail} becomes {sign}.
    case Option::Pdf:
        o.pdf = checked;
        if (checked) {
            leaveSignMode();
        } else {
            o.sign = true;
            o.zip = o.mail = o.pdfMail = o.pdfDs = false;
        }
        break;
    // pdfMail and pdfDs exclude each other. Either one, checked or not, forces PDF mode and clears
    // signing mode.
    case Option::PdfMail:
        leaveSignMode();
        o.pdf = true;
        o.pdfMail = checked;
        o.pdfDs = false;
        break;
    case Option::PdfDs:
        leaveSignMode();
        o.pdf = true;
        o.pdfDs = checked;
        o.pdfMail = false;
        break;
    }
    return o;
}

QString substitute(const QString &templateText, const MailValues &values)
{
    QString text = templateText;
    if (!values.firstArea.isNull()) {
        const int blank = values.firstArea.indexOf(QLatin1Char(' '));
        const QString number = blank < 0 ? values.firstArea : values.firstArea.left(blank);
        const QString name = blank < 0 ? QString() : values.firstArea.mid(blank + 1);
        // "%KUN" goes first, or "%KU" would turn it into the number followed by "N". For "123456
        // Praha", %KU becomes "123456" and %KUN becomes "Praha".
        text.replace(QLatin1String("%KUN"), name);
        text.replace(QLatin1String("%KU"), number);
    }
    if (values.hasOffice) {
        text.replace(QLatin1String("%KPN"), values.officeName);
        text.replace(QLatin1String("%KP"), values.officeNumber);
    }
    // These two are always replaced, by an empty text if need be.
    text.replace(QLatin1String("%GP"), values.gpNumber);
    text.replace(QLatin1String("%ZPMZ"), values.zpmzNumber);
    return text;
}

QString proposedGpNumber(const QString &zpmzNumber, int year)
{
    bool ok = false;
    // Read as an integer, so leading zeros go: "00012" gives "12/" followed by the year.
    const qlonglong number = zpmzNumber.toLongLong(&ok, 10);
    if (zpmzNumber.isEmpty() || !ok || number < 0)
        return QString();
    return QStringLiteral("%1/%2").arg(number).arg(year);
}

QString withZipSuffix(const QString &name)
{
    return name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) ? name : name + QLatin1String(".zip");
}

NumberProblem certificationNumberProblem(const QList<Db::dbt_certifications> &entries,
                                         const std::optional<Db::dbt_certifications> &ownEntry, int projectId,
                                         int number, int year, int next, bool enforceSequence)
{
    const auto text = [](const char *source) { return QCoreApplication::translate("DocumentProjectForm", source); };
    // A mismatch with the project's own entry is checked before everything else, and its refusal
    // adds the number to set.
    if (ownEntry && (ownEntry->number != number || ownEntry->year != year)) {
        const QString shown = text("Projekt je v knize ověření zapsán pod číslem %1/%2.")
                                  .arg(ownEntry->number)
                                  .arg(ownEntry->year);
        // The entry's number may have been delivered already: the window
        // follows it, never the other way round (a renumbered entry frees it).
        const QString advice =
            text("Nastavte číslo ověření na %1/%2.").arg(ownEntry->number).arg(ownEntry->year);
        return {shown, shown + QLatin1Char(' ') + advice};
    }
    QString problem;
    // Only the first entry is checked for another project. The sequence is tested only when the
    // book has no entry of that number yet.
    if (!entries.isEmpty() && entries.first().project != projectId)
        problem = text("V knize ověření existuje vazba na jiný projekt!");
    else if (enforceSequence && entries.isEmpty() && number != next)
        problem = text("Číslo ověření nedodržuje spojitou řadu v knize ověření");
    return {problem, problem};
}

QString inputFolder(const QList<ProjectFileInfo> &files)
{
    // Kinds form the outer loop, so a request anywhere in the list beats a GP listed earlier.
    for (bool ProjectFileInfo::*kind : {&ProjectFileInfo::request, &ProjectFileInfo::gp, &ProjectFileInfo::zpmz})
        for (const ProjectFileInfo &file : files)
            if (file.*kind)
                return QFileInfo(file.path).absolutePath();
    return QString();
}

} // namespace ProjectFormRules

/*
 * Classifies project files by name and pulls area and ZPMZ numbers out of them with
 * case-insensitive, unanchored regular expressions. Names are first collapsed so that a one-letter
 * variant part does not count. Number extraction strips the name through successive replacements
 * and accepts the rest only when it has exactly the expected count of digits.
 */
#include "projects/projectfilenames.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// ".*" of the naming rules spans the whole name whatever it holds.
QRegularExpression rx(const QString &pattern)
{
    // With DotMatchesEverything, ".*" also runs across line breaks in the text.
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::DotMatchesEverythingOption);
}

QRegularExpression anchored(const QString &pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::CaseInsensitiveOption);
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// A one-letter variant part does not change what a file is.
QString collapsed(QString name)
{
    // "123456_ZPMZ_00012_a_nacrt.pdf" becomes "123456_ZPMZ_00012_nacrt.pdf";
    // "123456_GP_00012_b.pdf" becomes "123456_GP_00012.pdf".
    static const QRegularExpression variant = rx(QStringLiteral("_[a-z]_"));
    static const QRegularExpression variantPdf = rx(QStringLiteral("_[a-z]\\.pdf"));
    name.replace(variant, QStringLiteral("_"));
    name.replace(variantPdf, QStringLiteral(".pdf"));
    return name;
}

bool matchesAny(const QString &name, const QList<QRegularExpression> &patterns)
{
    for (const QRegularExpression &p : patterns)
        if (p.match(name).hasMatch())
            return true;
    return false;
}

} // namespace

namespace ProjectFileNames {

bool isZpmzFile(const QString &path)
{
    // The unescaped "." before each extension is kept: names always were
    // matched that loosely, and stored projects were classified so.
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> list;
        for (const char *kind : {"popispole.pdf", "nacrt.pdf", "zap.pdf", "prot.pdf", "vymery.pdf", "vfk.vfk",
                                 "ss.txt", "sezvlast.txt", "sezvlast.pdf", "oprav.txt", "dsps.pdf", "vytyc.pdf"})
            list.append(rx(QStringLiteral("[0-9]{6}_ZPMZ_[0-9]{5}_") + QLatin1String(kind)));
        return list;
    }();
    return matchesAny(collapsed(fileName(path)), patterns);
}

bool isGpFile(const QString &path)
{
    static const QRegularExpression gp = rx(QStringLiteral("[0-9]{6}_GP_[0-9]{5}.pdf"));
    return gp.match(collapsed(fileName(path))).hasMatch();
}

bool isRequestFile(const QString &path)
{
    // Only the ".pdf" test is case-sensitive, so "x.PDF" is no request while "X_GP_….PDF" can
    // still be a plan.
    return !isZpmzFile(path) && !isGpFile(path)
           && fileName(path).endsWith(QLatin1String(".pdf"), Qt::CaseSensitive);
}

QString areaNumber(const QString &path)
{
    // Greedy "_.*" cuts from the first "_" to the end: "123456_ZPMZ_00012_nacrt.pdf" leaves
    // "123456". A name without "_" stays whole and fails the six-digit test.
    static const QRegularExpression tail = rx(QStringLiteral("_.*"));
    static const QRegularExpression sixDigits = anchored(QStringLiteral("[0-9]{6}"));
    QString name = fileName(path);
    name.replace(tail, QString());
    return sixDigits.match(name).hasMatch() ? name : QString();
}

QString zpmzNumber(const QString &path)
{
    return zpmzNumberIn(fileName(path));
}

QString zpmzNumberIn(const QString &text)
{
    // The order matters. "123456_ZPMZ_00012_a_nacrt.pdf" becomes "123456_ZPMZ_00012_nacrt.pdf",
    // then "123456_ZPMZ_00012_nacrt", then "00012_nacrt", and finally "00012". Greedy ".*ZPMZ_"
    // and ".*GP_" cut up to the last such marker, including one in a folder name.
    static const QList<QPair<QRegularExpression, QString>> steps = {
        {rx(QStringLiteral("_[a-z]_")), QStringLiteral("_")},
        {rx(QStringLiteral("_[a-z]\\.pdf")), QString()},
        {rx(QStringLiteral("\\.pdf")), QString()},
        {rx(QStringLiteral(".*ZPMZ_")), QString()},
        {rx(QStringLiteral(".*GP_")), QString()},
        {rx(QStringLiteral("_.*")), QString()},
    };
    static const QRegularExpression fiveDigits = anchored(QStringLiteral("[0-9]{5}"));
    QString name = text;
    for (const auto &step : steps)
        name.replace(step.first, step.second);
    return fiveDigits.match(name).hasMatch() ? name : QString();
}

QString storedType(bool zpmz, bool gp, bool request)
{
    // A row marked as several kinds is stored as the first that applies.
    if (zpmz)
        return QStringLiteral("ZPMZ");
    if (gp)
        return QStringLiteral("GP");
    if (request)
        return QStringLiteral("RQST");
    return QString();
}

} // namespace ProjectFileNames

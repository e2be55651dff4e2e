/*
 * Prepares the process before any window exists. It probes for a writable temporary directory and
 * points TMPDIR, TMP and TEMP at it. It then picks the language code from the arguments and loads
 * Qt's Czech catalogue and the program's own catalogue into translators installed on the
 * application.
 */
#include "shell/entry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTranslator>

namespace Entry {

QString probeTemporaryDirectory()
{
    // The start values are captured once, before the loop overwrites the variables, so the last
    // three candidates retry them as they were.
    const QString startTmpdir = qEnvironmentVariable("TMPDIR");
    const QString startTmp = qEnvironmentVariable("TMP");
    const QString startTemp = qEnvironmentVariable("TEMP");
    QStringList candidates;
    for (const QString &value : {startTmpdir, startTmp, startTemp})
        if (!value.isEmpty())
            candidates << value;
    candidates << QStringLiteral("/tmp") << QStringLiteral("/var/tmp")
               << QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    candidates << startTmpdir << startTmp << startTemp;

    QString tried;
    for (const QString &candidate : qAsConst(candidates)) {
        if (candidate.isEmpty())
            continue;
        tried = candidate;
        // All three variables are set before the probe, so any of them names the same place; when
        // nothing works they keep the last candidate tried.
        qputenv("TMPDIR", candidate.toLocal8Bit());
        qputenv("TMP", candidate.toLocal8Bit());
        qputenv("TEMP", candidate.toLocal8Bit());
        // Qt's temporary path of a missing directory is empty, which would put the
        // probe in the working directory; probe the candidate itself.
        QTemporaryFile probe(QDir(candidate).filePath(QStringLiteral("stilmar-XXXXXX")));
        // The isDir check also rejects a plain file of that name, and the probe file is removed
        // when it goes out of scope.
        if (QFileInfo(candidate).isDir() && probe.open()) {
            qDebug().noquote() << "probeTemporaryDirectory:" << probe.fileName();
            return candidate;
        }
    }
    return tried;
}

QString language(const QStringList &arguments, const QString &systemLocale)
{
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--lang") || arguments.at(i) == QLatin1String("--language"))
            return i + 1 < arguments.size() ? arguments.at(i + 1) : systemLocale;
    }
    return systemLocale;
}

bool loadTranslation(QTranslator &translator, const QString &language, const QString &systemLocale,
                     const QString &programDir)
{
    const QString name = QStringLiteral("varnel_") + language;
    QStringList places = {QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    // A relative place would be the working directory, where any stray file could replace every text.
    if (QDir::isAbsolutePath(programDir))
        places << programDir << QDir(programDir).filePath(QStringLiteral("varnel"));
    const QStringList system = {QStringLiteral("/usr/share/locale/"), QStringLiteral("/usr/local/share/locale/"),
                                QStringLiteral("/usr/share/pelu/")};
    places << system;
    for (const QString &place : qAsConst(places))
        if (translator.load(name, place))
            return true;
    // A second attempt uses the system locale in a gettext-style layout, for example
    // "cs_CZ/LC_MESSAGES/varnel" under "/usr/share/locale/"; the program's own directories are not
    // searched here.
    const QString second = systemLocale + QStringLiteral("/LC_MESSAGES/varnel");
    for (const QString &place : system)
        if (translator.load(second, place))
            return true;
    return false;
}

bool loadQtTranslation(QTranslator &translator)
{
    return translator.load(QStringLiteral("qtbase_cs"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

void setUpLanguage(const QStringList &arguments)
{
    // Month and day names of the calendar come from the locale, not from a catalogue.
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));

    // Both translators are parented to the application object. That object must exist before this
    // call, and it owns the translators whether or not they load.
    auto *qt = new QTranslator(QCoreApplication::instance());
    if (loadQtTranslation(*qt))
        QCoreApplication::installTranslator(qt);
    else
        qWarning().noquote() << "setUpLanguage: qtbase_cs.qm not found in"
                             << QLibraryInfo::path(QLibraryInfo::TranslationsPath);

    const QString system = QLocale::system().name();
    auto *own = new QTranslator(QCoreApplication::instance());
    // This one is installed after Qt's, so it is searched first for any text that both catalogues
    // contain.
    if (loadTranslation(*own, language(arguments, system), system, QCoreApplication::applicationDirPath()))
        QCoreApplication::installTranslator(own);
}

} // namespace Entry

#include "core/msettings.h"

#include "core/settingkeys.h"
#include "core/splash.h"
#include "platform/datadirectory.h"
#include "platform/dataprotection.h"
#include "platform/systemerror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MSettings *MSettings::m_instance = nullptr;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("MSettings", text);
}

// Qt's escapes in an INI value ("\\", "\"", "\n", "\x41", "\101", ...) undone.
QString unescaped(const QString &text)
{
    static const QString simple = QStringLiteral("abfnrtv");
    static const QString simpleValue = QStringLiteral("\a\b\f\n\r\t\v");
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(++i);
        const qsizetype at = simple.indexOf(next);
        if (at >= 0) {
            out += simpleValue.at(at);
        } else if (next == QLatin1Char('x') || (next >= QLatin1Char('0') && next <= QLatin1Char('7'))) {
            const bool hex = next == QLatin1Char('x');
            const QString digits = hex ? QStringLiteral("0123456789abcdefABCDEF") : QStringLiteral("01234567");
            qsizetype end = hex ? i + 1 : i;
            while (end < text.size() && digits.contains(text.at(end)))
                ++end;
            const qsizetype from = hex ? i + 1 : i;
            out += QChar(char16_t(text.mid(from, end - from).toUInt(nullptr, hex ? 16 : 8)));
            i = end - 1;
        } else {
            out += next; // "\\", "\"", "\'", "\?" and any other
        }
    }
    return out;
}

// The value of "section/name" as the file's line says it, for an unquoted
// value that Qt's INI reader would split at "," or cut at ";"; null when
// there is no such line or Qt reads it whole.
QString rawValue(const QString &fileName, const QString &key)
{
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    const QString section = key.left(slash);
    const QString name = key.mid(slash + 1);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString current;
    QString value;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            current = t.mid(1, t.size() - 2);
            continue;
        }
        const qsizetype equals = t.indexOf(QLatin1Char('='));
        if (current == section && equals > 0 && t.left(equals).trimmed() == name)
            value = t.mid(equals + 1).trimmed(); // the last line of a key wins, as in Qt
    }
    if (value.startsWith(QLatin1Char('"')) || (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char(';'))))
        return QString();
    return unescaped(value);
}

// The secrets a user writes by hand, which may hold any character.
bool readsRawLine(const QString &key)
{
    return key == PreferenceKeys::SmtpUser.key || key == PreferenceKeys::SmtpPassword;
}

} // namespace

// Qt's INI format keeps its own top-level keys in a group "General" and
// writes a real group of that name, in any letter case, as "[%General]",
// which it reads back as "General". Keys under "general/" would not survive
// a restart; they are stored under "General/" and read in either spelling.
QString MSettings::storedKey(const QString &key)
{
    if (key.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("General");
    if (key.startsWith(QLatin1String("general/"), Qt::CaseInsensitive))
        return QStringLiteral("General") + key.mid(7);
    return key;
}

MSettings *MSettings::instance()
{
    if (!m_instance)
        new MSettings(Splash::instance());
    return m_instance;
}

// Qt 6 keeps INI files in UTF-8, so no codec needs setting.
MSettings::MSettings(QObject *parent) : QSettings(parent)
{
    m_instance = this;
}

void MSettings::recreateMissingFile() const
{
    const QByteArray path = QFile::encodeName(fileName());
    struct stat st;
    if (path.isEmpty() || ::lstat(path.constData(), &st) == 0 || errno != ENOENT)
        return;
    QString why;
    if (!Platform::makePrivateDirectory(QFileInfo(fileName()).absolutePath(), &why)) {
        qWarning().noquote() << "MSettings: cannot make the settings folder again:" << why;
        return;
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        qWarning().noquote() << "MSettings: cannot make" << fileName() << "again:" << systemErrorText(errno);
}

void MSettings::setValue(const QString &key, const QVariant &value)
{
    const QString stored = storedKey(key);
    if (stored != key)
        QSettings::remove(key);
    QSettings::setValue(stored, value);
    sync();
}

MSettings::Held MSettings::held(const QStringList &keys) const
{
    Held result;
    for (const QString &key : keys) {
        for (const QString &spelling : {key, storedKey(key)}) {
            if (std::any_of(result.cbegin(), result.cend(), [&](const auto &h) { return h.first == spelling; }))
                continue;
            result.append({spelling, QSettings::contains(spelling) ? std::optional<QVariant>(QSettings::value(spelling))
                                                                   : std::nullopt});
        }
    }
    return result;
}

void MSettings::restore(const Held &held)
{
    for (const auto &[key, value] : held) {
        if (value)
            QSettings::setValue(key, *value);
        else
            QSettings::remove(key);
    }
}

void MSettings::remove(const QString &key)
{
    QSettings::remove(key);
    QSettings::remove(storedKey(key));
    sync();
}

void MSettings::sync()
{
    recreateMissingFile();
    QSettings::sync();
}

QVariant MSettings::joined(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1String(", "));
    return value;
}

QVariant MSettings::value(const QString &key, const QVariant &defaultValue) const
{
    return valueIn(*this, key, defaultValue);
}

QVariant MSettings::read(const QString &key, const QVariant &defaultValue)
{
    const QSettings settings;
    return valueIn(settings, key, defaultValue);
}

QVariant MSettings::valueIn(const QSettings &settings, const QString &key, const QVariant &defaultValue)
{
    if (readsRawLine(key) && settings.contains(key)) {
        const QString raw = rawValue(settings.fileName(), key);
        if (!raw.isNull())
            return raw;
    }
    const QString stored = storedKey(key);
    // A value another settings object of this process wrote under the
    // spelling asked for, not yet read back from the file.
    if (stored != key && !settings.contains(stored) && settings.contains(key))
        return joined(settings.value(key, defaultValue));
    return joined(settings.value(stored, defaultValue));
}

bool MSettings::contains(const QString &key) const
{
    return QSettings::contains(storedKey(key)) || QSettings::contains(key);
}

void MSettings::useProfileLocation()
{
    // Qt appends the organisation's name, which is the profile folder's.
    const QString base = QFileInfo(Platform::configDirectory()).absolutePath();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, base);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, base);
}

bool MSettings::makeProfilePrivate(QString *refusal, QString *notice)
{
    // The settings file lies in the config folder (useProfileLocation).
    const QString settingsFile = QSettings().fileName();
    const QStringList dirs = {Platform::configDirectory(), Platform::dataDirectory()};

    // Judged before anything is made or changed: another user's folder is
    // not made private for them, it is not used at all.
    QStringList problems;
    for (const QString &place : dirs + QStringList{settingsFile}) {
        const QString problem = Platform::foreignPlaceProblem(place);
        if (!problem.isEmpty())
            problems.append(problem);
    }
    // A key file (a backup put back with sudo cp) is never to be removed:
    // it holds the key to stored passwords. Its remedy is a command.
    QStringList keyProblems;
    QStringList keyFiles;
    for (const QString &key : Platform::DataProtection::keyFiles()) {
        const QString problem = Platform::foreignPlaceProblem(key);
        if (problem.isEmpty())
            continue;
        keyProblems.append(problem);
        keyFiles.append(Platform::DataProtection::shellQuotedPath(key));
    }
    QStringList open;
    for (const QString &dir : dirs)
        for (const QString &parent : Platform::openParents(dir))
            if (!open.contains(parent))
                open.append(QDir::toNativeSeparators(parent));
    if (notice)
        *notice = open.isEmpty() ? QString()
                                 : tr("Do těchto složek mohou zapisovat i jiní uživatelé: %1. Program je ponechal, jak "
                                      "jsou; jiný uživatel v nich může nahradit složky programu. Odeberte jim právo "
                                      "zápisu (chmod go-w).")
                                       .arg(open.join(QLatin1String(", ")));
    if (!problems.isEmpty() || !keyProblems.isEmpty()) {
        QStringList texts;
        if (!problems.isEmpty())
            texts.append(tr("Složky a soubory programu nepatří jen vám, program je proto nepoužije:\n%1\n"
                            "Opravte vlastníka a práva, nebo tyto složky a soubory odstraňte.")
                             .arg(problems.join(QLatin1Char('\n'))));
        if (!keyProblems.isEmpty()) {
            const QString user = Platform::userName(::getuid());
            const QString files = keyFiles.join(QLatin1Char(' '));
            texts.append(tr("Soubory klíčů nepatří jen vám, program je proto nepoužije:\n%1\nTyto soubory "
                            "neodstraňujte, jsou v nich klíče k uloženým heslům. Nastavte jim za vlastníka sebe a "
                            "práva 600 (například příkazem sudo chown %2: %3 && chmod 600 %3) a spusťte program "
                            "znovu.")
                             .arg(keyProblems.join(QLatin1Char('\n')), user, files));
        }
        if (refusal)
            *refusal = texts.join(QLatin1String("\n\n"));
        return false;
    }
    // A folder that cannot be made is the database's or the key's to report,
    // with its file named, when they need it.
    for (const QString &dir : dirs) {
        QString why;
        if (!Platform::makePrivateDirectory(dir, &why) || ::chmod(QFile::encodeName(dir).constData(), 0700) != 0)
            qWarning().noquote() << "MSettings: cannot make" << dir << "private:" << (why.isEmpty() ? systemErrorText(errno) : why);
    }
    // Qt writes the settings through a new temporary file, which gets 0666
    // minus the umask unless a file is there already: then it keeps that
    // file's mode.
    const QByteArray path = QFile::encodeName(settingsFile);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    if (::chmod(path.constData(), 0600) != 0)
        qWarning().noquote() << "MSettings: cannot make" << settingsFile << "private:" << systemErrorText(errno);
    return true;
}

bool MSettings::isSaved(QString *problem) const
{
    // Settings objects of one process share what is read from a file and
    // what waits to be written to it; a new one writes what waits as it
    // starts, and its status tells whether that worked now.
    recreateMissingFile();
    if (QSettings(fileName(), QSettings::IniFormat).status() == QSettings::NoError)
        return true;
    if (problem) {
        const QByteArray path = QFile::encodeName(fileName());
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
        // Qt replaces the file through a new one in its folder.
        if (!error && ::access(QFile::encodeName(QFileInfo(fileName()).absolutePath()).constData(), W_OK) != 0)
            error = errno;
        *problem = error ? tr("Nastavení nelze uložit do souboru %1: %2").arg(fileName(), systemErrorText(error))
                         : tr("Nastavení nelze uložit do souboru %1.").arg(fileName());
    }
    return false;
}

#include "core/msettings.h"

#include "core/splash.h"
#include "platform/datadirectory.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MSettings *MSettings::m_instance = nullptr;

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

void MSettings::setValue(const QString &key, const QVariant &value)
{
    const QString stored = storedKey(key);
    if (stored != key)
        QSettings::remove(key);
    QSettings::setValue(stored, value);
    QSettings::sync();
}

void MSettings::remove(const QString &key)
{
    QSettings::remove(key);
    QSettings::remove(storedKey(key));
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

void MSettings::makeProfilePrivate()
{
    const QString settingsFile = QSettings().fileName();
    for (const QString &dir : {QFileInfo(settingsFile).absolutePath(), Platform::dataDirectory()}) {
        const QByteArray path = QFile::encodeName(dir);
        if (!QDir().mkpath(dir) || ::chmod(path.constData(), 0700) != 0)
            qWarning().noquote() << "MSettings: cannot make" << dir << "private:" << strerror(errno);
    }
    // Qt writes the settings through a new temporary file, which gets 0666
    // minus the umask unless a file is there already: then it keeps that
    // file's mode.
    const QByteArray path = QFile::encodeName(settingsFile);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    if (::chmod(path.constData(), 0600) != 0)
        qWarning().noquote() << "MSettings: cannot make" << settingsFile << "private:" << strerror(errno);
}

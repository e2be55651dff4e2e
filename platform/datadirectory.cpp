#include "platform/datadirectory.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace Platform {

namespace {

QString homeDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    // Without HOME Qt would answer "/", and every user would share one profile.
    if (const passwd *pw = ::getpwuid(::getuid()))
        return QFile::decodeName(pw->pw_dir);
    return QDir::homePath();
}

} // namespace

QString dataDirectory()
{
    // A relative XDG_DATA_HOME would follow the working directory: it is
    // ignored, as the XDG rules say.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(data))
        data = homeDirectory() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data + QStringLiteral("/Stilmar"));
}

} // namespace Platform

#include "platform/datadirectory.h"

#include "platform/systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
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

// An XDG base directory: the variable when it holds an absolute path (a
// relative one would follow the working directory, and the XDG rules say to
// ignore it), else its place in the home.
QString baseDirectory(const char *variable, const QString &inHome)
{
    QString base = qEnvironmentVariable(variable);
    if (!QDir::isAbsolutePath(base))
        base = homeDirectory() + QLatin1Char('/') + inHome;
    return QDir::cleanPath(base + QStringLiteral("/Stilmar"));
}

QString tr(const char *text)
{
    return QCoreApplication::translate("Platform", text);
}

QString userName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString dataDirectory()
{
    return baseDirectory("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString configDirectory()
{
    return baseDirectory("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

bool makePrivateDirectory(const QString &dir, QString *error)
{
    const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
    const QByteArray path = QFile::encodeName(clean);
    struct stat st = {};
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        if (error)
            *error = tr("Složku %1 nelze vytvořit: %2").arg(native(clean), systemErrorText(ENOTDIR));
        return false;
    }
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !makePrivateDirectory(parent, error))
        return false;
    // mkdir takes the umask's bits away, never adds any: 0700 or less, and
    // the owner's bits are given back below.
    if (::mkdir(path.constData(), 0700) != 0) {
        const int err = errno;
        if (err == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        if (error)
            *error = tr("Složku %1 nelze vytvořit: %2").arg(native(clean), systemErrorText(err));
        return false;
    }
    ::chmod(path.constData(), 0700);
    return true;
}

QString foreignPlaceProblem(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link = {};
    if (::lstat(name.constData(), &link) != 0) {
        if (errno == ENOENT)
            return QString();
        return tr("%1 nelze zkontrolovat: %2").arg(native(path), systemErrorText(errno));
    }
    // A link planted by another user decides where the place is.
    if (link.st_uid != ::getuid())
        return tr("%1 patří jinému uživateli (%2).").arg(native(path), userName(link.st_uid));
    struct stat st = link;
    if (S_ISLNK(link.st_mode) && ::stat(name.constData(), &st) != 0)
        return tr("%1 nelze zkontrolovat: %2").arg(native(path), systemErrorText(errno));
    if (st.st_uid != ::getuid())
        return tr("%1 patří jinému uživateli (%2).").arg(native(path), userName(st.st_uid));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return tr("Do %1 mohou zapisovat i jiní uživatelé (práva %2).")
            .arg(native(path), QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
    return QString();
}

QStringList openParents(const QString &dir)
{
    const QString home = QDir::cleanPath(homeDirectory());
    QString parent = QFileInfo(QDir::cleanPath(dir)).absolutePath();
    const bool inHome = parent.startsWith(home + QLatin1Char('/'));
    QStringList open;
    for (;;) {
        struct stat st = {};
        if (::stat(QFile::encodeName(parent).constData(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)))
            open.append(parent);
        const QString up = QFileInfo(parent).absolutePath();
        if (!inHome || up == home || up == parent)
            break;
        parent = up;
    }
    return open;
}

} // namespace Platform

#include "platform/datadirectory.h"

#include "platform/systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <grp.h>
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

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Whether anyone but this user gets the group's rights on a folder: not
// through the user's own private group (the primary group, with no member
// listed and no other account having it as its primary group).
bool groupHoldsOthers(gid_t gid)
{
    const passwd *me = ::getpwuid(::getuid());
    if (!me || me->pw_gid != gid)
        return true;
    const uid_t uid = me->pw_uid;
    const QByteArray name(me->pw_name);
    const group *g = ::getgrgid(gid);
    if (!g)
        return true;
    for (char *const *member = g->gr_mem; member && *member; ++member)
        if (name != *member)
            return true;
    bool shared = false;
    ::setpwent();
    while (const passwd *pw = ::getpwent()) {
        if (pw->pw_gid == gid && pw->pw_uid != uid) {
            shared = true;
            break;
        }
    }
    ::endpwent();
    return shared;
}

// Whether another user can pass through the folder, and whether they can
// add, remove or rename what it holds.
bool othersEnter(const struct stat &st)
{
    return (st.st_mode & S_IXOTH) || ((st.st_mode & S_IXGRP) && groupHoldsOthers(st.st_gid));
}

bool othersWrite(const struct stat &st)
{
    return ((st.st_mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH))
           || ((st.st_mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP) && groupHoldsOthers(st.st_gid));
}

} // namespace

QString userName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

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
    // The folders judged, from the profile folder's parent up.
    QStringList walk;
    for (;;) {
        walk.append(parent);
        const QString up = QFileInfo(parent).absolutePath();
        if (!inHome || up == home || up == parent)
            break;
        parent = up;
    }
    // Others reach a folder only through every folder above it: a private
    // home (or any folder they cannot enter) keeps what lies below out of
    // their hands, whatever its own bits say.
    for (QString above = QFileInfo(walk.last()).absolutePath();; above = QFileInfo(above).absolutePath()) {
        struct stat st = {};
        if (::stat(QFile::encodeName(above).constData(), &st) == 0 && !othersEnter(st))
            return {};
        if (above == QFileInfo(above).absolutePath())
            break;
    }
    QStringList open;
    for (auto it = walk.crbegin(); it != walk.crend(); ++it) {
        struct stat st = {};
        if (::stat(QFile::encodeName(*it).constData(), &st) != 0)
            continue;
        if (othersWrite(st))
            open.prepend(*it);
        if (!othersEnter(st))
            break;
    }
    return open;
}

} // namespace Platform

#pragma once
// The SHA-1 digest by which a project's file list knows a file's content,
// read in blocks so that a large file never sits in memory whole. Only
// regular files are read: a named pipe or a device would block the window
// or never end.
#include <QByteArray>
#include <QString>

namespace FileDigest {

// False when the file is not a regular file (notRegular then true), or
// cannot be opened or read to its end; length gets the number of bytes read.
bool sha1(const QString &path, QByteArray *digest, qint64 *length = nullptr, bool *notRegular = nullptr);

// The message that refuses path because it is no regular file.
QString notRegularText(const QString &path);

} // namespace FileDigest

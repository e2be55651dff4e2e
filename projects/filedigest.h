#pragma once
// The SHA-1 digest by which a project's file list knows a file's content,
// read in blocks so that a large file never sits in memory whole.
#include <QByteArray>
#include <QString>

namespace FileDigest {

// False when the file cannot be opened or read to its end; length gets the
// number of bytes read.
bool sha1(const QString &path, QByteArray *digest, qint64 *length = nullptr);

} // namespace FileDigest

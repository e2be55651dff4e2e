#pragma once
// Small stateless helpers for texts, paths, temporary names and object trees.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QString>

namespace Utils {

// The program's default date and time patterns: "14.12.2027 22:21". Qt's
// Czech short format would cut the year to two digits.
QString datePattern();
QString timePattern();
// A date and time in the default patterns.
QString dateTimeText(const QDateTime &dateTime);

QString textToHtml(const QString &text);
// Upper-case base-36 text of a 32-bit multiplicative hash (65599).
QString hash(const QString &text);
// First capture group of the first match; null when nothing matches, empty
// when the pattern has no group.
QString regexpCapture(const QString &text, const QString &pattern);
// The count and the Czech word form that goes with it: "1 kritická",
// "2 kritické", "5 kritických" (one for 1, few for 2-4, many otherwise).
QString czechCount(qint64 count, const QString &one, const QString &few, const QString &many);
// What went wrong with a helper program, in words for the user.
QString processErrorText(QProcess::ProcessError error);
QString nativeAbsolutePath(const QDir &dir);
QString nativeAbsoluteFilePath(const QFile &file);
// Blocks the signals of the object and its whole subtree, depth first.
void blockSignalsRecursive(QObject *object);
QString htmlToPlainText(const QString &html);
// A free name made from the template ("XXXXXX" replaced); no file exists
// under it on return. Empty when no temporary file could be made.
QString tempPathInstance(const QString &templateName);

} // namespace Utils

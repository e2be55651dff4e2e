#pragma once
// Header text as mail servers and clients expect it: encoded words of at most
// 75 characters, quoted display names, RFC 2231 parameters and lines folded
// near 78 characters, so no header line comes near the 998-octet limit.
#include <QByteArray>
#include <QString>

#include "delivery/mail/mimepart.h"

namespace MimeHeader {

bool isAscii(const QString &text);

// The text as encoded words ("=?utf-8?B?…?=" or, with EncQuotedPrintable,
// "=?utf-8?Q?…?="), each at most maxWord (75) characters, the first at most
// firstMaxWord when that is given, split between characters and joined by
// single blanks. An empty text gives one empty word.
QString encodedWords(const QString &text, MimePart::Encoding encoding, int maxWord = 75, int firstMaxWord = -1);

// The longest first word that fits the first line behind "Subject: ".
constexpr int FirstHeaderWord = 78 - 10;

// The longest run of the text without a blank: fold() cannot split it.
qsizetype longestRun(const QString &text);

// Header text (a subject): ASCII that folds within 78 characters as it is;
// otherwise encoded words, which can be split anywhere ("Q" for ASCII, so
// it stays readable).
QString headerText(const QString &text);

// A display name: ASCII as it is, or as a quoted string when it holds a
// character with a meaning in an address ("Ing. Jan Hrubes, Ph.D." would
// otherwise read as two mailboxes); anything else, or an ASCII name with a
// run too long for a header line, as encoded words.
QString phrase(const QString &name);

// A quoted string: the text in double quotes, with quotes and backslashes escaped.
QString quoted(const QString &text);

// A file-name parameter ("; name=…" / "; filename=…"): ASCII as a quoted
// string; otherwise "name" as encoded words in quotes and "filename" in the
// RFC 2231 form (filename*=UTF-8''…, split into numbered pieces when long).
QString nameParameter(const QString &attribute, const QString &value);
QString fileNameParameter(const QString &attribute, const QString &value);

// A whole header line (without its CR LF) folded at blanks so that lines
// stay within 78 characters where a blank allows it.
QString fold(const QString &line);

} // namespace MimeHeader

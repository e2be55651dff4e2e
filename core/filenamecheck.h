#pragma once
// The check of a file name before it joins a project or a run: each output
// file's name stands on a line of its own in the signed "Overeni_UOZI.txt",
// so a name that holds a line break or another control character could add
// lines for files the run never digested.
#include <QString>

namespace FileNameCheck {

// Null when the last component of path may stand on one line of the
// manifest; otherwise the refusal that names the first character it may not
// hold (C0 and C1 controls, DEL, U+2028, U+2029), with each such character
// of the name shown as "U+XXXX". A ";" is allowed: a reader splits the line
// at its last ";", and the digest after it holds none.
QString forbiddenCharacterText(const QString &path);

} // namespace FileNameCheck

#pragma once
// What a project file's name tells: its kind (survey-record document,
// geometric plan, request), its cadastral area number and its ZPMZ number.
// The patterns are matched unanchored and without regard to case, as the
// surveyors' naming rules were always read; a "^…$" test is anchored whole.
#include <QString>

namespace ProjectFileNames {

// Each looks only at the last component of the path.
bool isZpmzFile(const QString &path);
bool isGpFile(const QString &path);
// Neither of the two above and ending with ".pdf" (case-sensitive).
bool isRequestFile(const QString &path);

// The six-digit area number in front of the first "_"; null when the name
// does not begin that way.
QString areaNumber(const QString &path);
// The five-digit ZPMZ number after "ZPMZ_" or "GP_" in the file name; null
// when there is none.
QString zpmzNumber(const QString &path);
// The same rule over the whole text (a stored path, folders included).
QString zpmzNumberIn(const QString &text);

// The stored type of a row: "ZPMZ" before "GP" before "RQST"; null for none.
QString storedType(bool zpmz, bool gp, bool request);

} // namespace ProjectFileNames

#pragma once
// What the program's entry decides before any window exists: a temporary
// directory that works, and the language to load.
#include <QString>
#include <QStringList>

class QTranslator;

namespace Entry {

// Tries TMPDIR, TMP, TEMP, "/tmp", "/var/tmp", the user's cache directory,
// then the start values of TMPDIR, TMP and TEMP, and keeps the first in which
// a temporary file opens; TMPDIR, TMP and TEMP are set to it. Returns the
// directory taken (the last one tried when none worked).
QString probeTemporaryDirectory();

// The code after the first "--lang" or "--language" (exact) among the
// arguments, program path included; the system's when there is none or the
// option is last.
QString language(const QStringList &arguments, const QString &systemLocale);

// Loads "varnel_<language>" from the usual places into translator; false when
// no file was found.
bool loadTranslation(QTranslator &translator, const QString &language, const QString &systemLocale);

} // namespace Entry

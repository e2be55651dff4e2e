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

// Loads "varnel_<language>" into translator from Qt's translations path, the
// program's directory and its "varnel" subfolder (only when programDir is
// absolute), then the system locale directories; never from the working
// directory. False when no file was found.
bool loadTranslation(QTranslator &translator, const QString &language, const QString &systemLocale,
                     const QString &programDir);

// Qt's own Czech catalogue (standard buttons, file dialogs, Qt's error
// texts) from Qt's translations path.
bool loadQtTranslation(QTranslator &translator);

// The program speaks Czech whatever the system's locale: the default locale
// is Czech, Qt's Czech catalogue is installed, and beside it the program's
// own for the "--lang" code or the system's language when one is found.
void setUpLanguage(const QStringList &arguments);

} // namespace Entry

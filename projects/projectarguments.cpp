/*
 * Picks the file paths out of a command line, skipping the program's own path and any options
 * before "--". It makes each remaining path absolute against the given working directory.
 */
#include "projects/projectarguments.h"

#include <QDir>

namespace ProjectArguments {

QStringList filePaths(const QStringList &arguments, const QString &workingDirectory)
{
    const QDir base(workingDirectory);
    QStringList paths;
    bool optionsEnded = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!optionsEnded) {
            if (argument == QLatin1String("--")) {
                optionsEnded = true;
                continue;
            }
            if (argument == QLatin1String("--lang") || argument == QLatin1String("--language")) {
                // A trailing "--lang" with no value just ends the loop. For example, "--lang cs
                // a.pdf" yields only a.pdf.
                ++i; // its value is a language code, not a file
                continue;
            }
            if (argument.startsWith(QLatin1Char('-')))
                continue;
        }
        // An empty argument is skipped even after "--", so it never becomes the working directory
        // itself.
        if (argument.isEmpty())
            continue;
        paths.append(base.absoluteFilePath(argument));
    }
    return paths;
}

} // namespace ProjectArguments

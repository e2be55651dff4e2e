#pragma once
// The block of facts about the running program written at the head of each log.
#include <QProcess>
#include <QString>
#include <QStringList>

class Info
{
public:
    static void info();
    static QString run(const QString &commandLine);
    static QString run(const QString &program, const QStringList &arguments);
    // Waits up to 30 s, then standard error followed by standard output.
    static QString readOutput(QProcess &process);
};

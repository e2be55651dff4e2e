#pragma once
// Runs a processing worker as the project form does: in a thread of its own,
// started by a zero-delay timer, its signals received queued in this thread.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "core/workermessage.h"
#include "worker/documentprojectworker.h"

struct WorkerRun
{
    // Everything the worker emitted, in arrival order: "progress p/s",
    // "message <type> <title>", "step <n>", "finished <0|1>"; the end's
    // summary lines come as messages before "finished", as the form writes them.
    QStringList events;
    QList<WorkerMessage> messages;
    QList<int> steps;
    QList<QPair<int, int>> progress;
    // The step name of each progress report.
    QStringList stepNames;
    bool finished = false;
    bool ok = false;
    // Every signal arrived in the thread that started the run.
    bool allInCallerThread = true;

    QStringList titles() const;
    // Messages of that type, by title.
    QStringList titles(int type) const;
    const WorkerMessage *find(const QString &title) const;
    QString summary() const;
};

// The message title matches the pattern ("*" stands for any text, "/"
// included).
bool titleMatches(const QString &pattern, const QString &title);

// Runs the configured worker to its end (the worker deletes itself).
WorkerRun runWorker(DocumentProjectWorker *worker);

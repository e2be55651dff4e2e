/*
 * Runs a document project worker the way the project form does and records everything it emits
 * into a WorkerRun. runWorker moves the worker into a thread of its own and starts it with a
 * zero-delay timer. It then pumps this thread's event loop until sigFinished arrives or the
 * deadline passes. Each slot appends to the shared record and notes whether it ran outside the
 * calling thread. The lookup methods and titleMatches read the collected messages afterwards, in
 * arrival order.
 */
#include "tests/worker/workerrun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

QStringList WorkerRun::titles() const
{
    QStringList result;
    for (const WorkerMessage &m : messages)
        result << m.title;
    return result;
}

QStringList WorkerRun::titles(int type) const
{
    QStringList result;
    for (const WorkerMessage &m : messages) {
        if (m.type == type)
            result << m.title;
    }
    return result;
}

// Returns a pointer into messages, valid only while that list is unchanged. The first message with
// that title wins, and nullptr means no match.
const WorkerMessage *WorkerRun::find(const QString &title) const
{
    for (const WorkerMessage &m : messages) {
        if (m.title == title)
            return &m;
    }
    return nullptr;
}

QString WorkerRun::summary() const
{
    // After a finished run the last message is the count line added by the sigFinished slot; with
    // no messages the result is an empty string.
    return messages.isEmpty() ? QString() : messages.last().title;
}

bool titleMatches(const QString &pattern, const QString &title)
{
    // Example: "a*b.pdf" splits into "a" and "b.pdf", and each part is escaped so the dot is
    // literal. They are joined into "a.*b\.pdf" and anchored, so the whole title must match; a
    // pattern without "*" is an exact comparison.
    QStringList parts = pattern.split(QLatin1Char('*'));
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    return QRegularExpression(QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".*"))))
        .match(title)
        .hasMatch();
}

WorkerRun runWorker(DocumentProjectWorker *worker)
{
    WorkerRun run;
    QThread thread;
    QObject receiver; // lives here, so every connection below is queued
    QThread *const caller = QThread::currentThread();
    // Captured by every slot, so a single delivery in another thread clears the flag for the whole
    // run.
    const auto here = [&run, caller] {
        if (QThread::currentThread() != caller)
            run.allInCallerThread = false;
    };
    QObject::connect(worker, &DocumentProjectWorker::sigProgress, &receiver, [&](int p, int s, const QString &name) {
        here();
        run.progress << qMakePair(p, s);
        run.stepNames << name;
        run.events << QStringLiteral("progress %1/%2").arg(p).arg(s);
    });
    QObject::connect(worker, &DocumentProjectWorker::sigMessage, &receiver, [&](const WorkerMessage &m) {
        here();
        run.messages << m;
        run.events << QStringLiteral("message %1 %2").arg(m.type).arg(m.title);
    });
    QObject::connect(worker, &DocumentProjectWorker::sigStep, &receiver, [&](DocumentProjectWorker::Step s) {
        here();
        run.steps << int(s);
        run.events << QStringLiteral("step %1").arg(int(s));
    });
    QObject::connect(worker, &DocumentProjectWorker::sigFinished, &receiver, [&](bool ok, int warnings) {
        here();
        // The summary as the form writes it: a blank line, then the counts.
        for (const QString &title : {QString(), DocumentProjectWorker::summary(warnings, ok ? 0 : 1)}) {
            run.messages << WorkerMessage(WorkerMessage::Info, title);
            run.events << QStringLiteral("message %1 %2").arg(WorkerMessage::Info).arg(title);
        }
        run.finished = true;
        run.ok = ok;
        run.events << QStringLiteral("finished %1").arg(ok ? 1 : 0);
    });
    // The worker lives in the new thread, so its deferred deletion is handled by that thread's
    // event loop.
    QObject::connect(worker, &DocumentProjectWorker::sigFinished, worker, &QObject::deleteLater);
    thread.start();
    // All connections exist before the move, and the timer is posted after it, so start runs in
    // the worker thread.
    worker->moveToThread(&thread);
    QTimer::singleShot(0, worker, &DocumentProjectWorker::start);

    // 240000 ms is four minutes. When it expires, finished stays false and the run is still
    // returned for the test to inspect.
    QDeadlineTimer deadline(240000);
    while (!run.finished && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Waiting for the thread lets its pending events, including the deletion, complete before the
    // final processing below.
    thread.quit();
    thread.wait();
    // Signals queued after the end would show up here.
    QCoreApplication::processEvents();
    return run;
}

// A processing run in a process of its own that stops at a step and waits
// there, so a test can end it with SIGKILL at that point. The test writes
// the set-up as JSON: its bed's database, user, certificate, authority and
// trust directory; the files; the certification number; the archive name;
// the step to stop after; and a directory of programs found first (stand-ins
// for zip or fexlo), if any; with "pack", the outputs go into the request.
// Prints "STOPPED <step>" when it is there.
// With "pause", it prints "PAUSED <step>" after that step and goes on when a
// line arrives on its input (the test changes a peer meanwhile). With "gate",
// the book entry is never written (as when the program is killed while it
// commits it): the run prints "AT GATE" when it waits there.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include <unistd.h>

#include "tests/fixtures/workertestbed.h"
#include "tests/worker/workerrun.h"
#include "worker/documentprojectworker.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: worker_killed_run SETUP.json\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const QJsonObject setup = QJsonDocument::fromJson(file.readAll()).object();
    QObject root;
    WorkerTestBed::joinForChild(&root, setup.value("database").toString(), setup.value("user").toInt(),
                                setup.value("trust").toString(), setup.value("programs").toString());

    QList<ProjectFileInfo> files;
    for (const QJsonValue &value : setup.value("files").toArray()) {
        const QJsonObject f = value.toObject();
        files << ProjectFileInfo(f.value("path").toString(), f.value("zpmz").toBool(), f.value("gp").toBool(),
                                 f.value("request").toBool());
    }
    DocumentProjectWorker *worker = WorkerTestBed::newWorker(files, setup.value("certificate").toInt(),
                                                             setup.value("authority").toInt(),
                                                             setup.value("dsps").toBool());
    worker->setCertificationNumber(setup.value("number").toInt());
    worker->setZip(!setup.value("zip").toString().isEmpty());
    worker->setZipName(setup.value("zip").toString());
    worker->setPackIntoRequest(setup.value("pack").toBool());
    if (setup.value("gate").toBool()) {
        worker->setBookEntryGate(std::make_shared<StepGate>());
        QObject::connect(worker, &DocumentProjectWorker::sigStep, [](DocumentProjectWorker::Step step) {
            if (step == DocumentProjectWorker::StepTimestamped) {
                std::printf("AT GATE\n");
                std::fflush(stdout);
            }
        });
    }
    const int stop = setup.value("stop").toInt();
    const int pause = setup.value("pause").toInt();
    DocumentProjectWorker::setStepHookForTesting([stop, pause](int step) {
        if (step == pause) {
            std::printf("PAUSED %d\n", step);
            std::fflush(stdout);
            char line[16];
            if (!std::fgets(line, sizeof line, stdin))
                return false;
        }
        if (step == stop) {
            std::printf("STOPPED %d\n", step);
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
        return true;
    });
    const WorkerRun run = runWorker(worker);
    std::printf("FINISHED %d\n%s\n", run.ok ? 1 : 0, qPrintable(run.titles().join('\n')));
    return 1;
}

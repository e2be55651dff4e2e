#pragma once
// The start-up picture window; also the root object of the application's
// singletons and the owner of the start-up sequence and the log set-up.
#include <QWidget>

#include <functional>

#include "core/workermessage.h"

namespace Ui {
class Splash;
}

class Splash : public QWidget
{
    Q_OBJECT
public:
    static Splash *instance();
    // The start-up steps of the layers above the core (database, checks of
    // the external programs), run by slotInit once the log is set up.
    static void setStartupSteps(std::function<void(Splash *)> steps);
    // Where a later start's hand-off message goes (the shell installs it).
    static void setMessageHandler(std::function<void(const QString &)> handler);
    ~Splash() override;

public slots:
    void slotShowMessage(WorkerMessage message);
    // A later start's arguments as a JSON array; handed to the installed handler.
    void slotMessageReceived(const QString &message);

private slots:
    void slotInit();
    void setProgress(int value, int maximum);
    void setLabel(QString text);
    void slotPreferencesChanged();

private:
    Splash();

    Ui::Splash *ui;
    static Splash *m_instance;
};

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
    ~Splash() override;

public slots:
    void slotShowMessage(WorkerMessage message);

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

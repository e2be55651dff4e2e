#pragma once
// The start-up picture window; also the root object of the application's
// singletons and the owner of the start-up sequence and the log set-up.
#include <QWidget>

#include "core/workermessage.h"

namespace Ui {
class Splash;
}

class Splash : public QWidget
{
    Q_OBJECT
public:
    static Splash *instance();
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

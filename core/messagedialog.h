#pragma once
// The one message viewer: keeps every message in a list without duplicates
// and pages through them. The static entry points work from any thread.
#include <QDialog>
#include <QList>
#include <QObject>

#include "core/workermessage.h"

namespace Ui {
class MessageDialog;
}

class MessageDialog : public QDialog
{
    Q_OBJECT
public:
    ~MessageDialog() override;

    static void addEvent(const Message &message);
    static void message(const QString &text);
    static void message(const WorkerMessage &message);
    static void setShowTime(bool show);
    static void setShowLabels(bool show);

signals:
    void sigAddEvent(Message message);

public slots:
    void slotAddEvent(Message message);

private slots:
    void slotPrevious();
    void slotNext();
    void slotClose();

private:
    MessageDialog();
    void showIndex(int index);
    void display(const Message &message);

    Ui::MessageDialog *ui;
    QList<Message> messages;
    qint32 current;
    bool showTime;
    bool showLabels;

    static MessageDialog *m_instance;
};

// Carries a message from another thread into the GUI thread.
class Message_worker : public QObject
{
    Q_OBJECT
public:
    Message_worker();

signals:
    void sigAddEvent(Message message);

private slots:
    void slotAddEvent(Message message);

private:
    friend class MessageDialog;
};

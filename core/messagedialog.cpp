/*
 * Keeps one lazily made dialog in a static pointer that every static entry point uses. On the GUI
 * thread, addEvent adds the message directly. From another thread, a short-lived Message_worker
 * moved to the GUI thread receives the message through a queued signal, calls addEvent there and
 * deletes itself. Closing clears the pointer and deletes the dialog later, so the next message
 * opens a new, empty list.
 */
#include "core/messagedialog.h"

#include <QCoreApplication>
#include <QThread>

#include "core/splash.h"
#include "ui_messagedialog.h"

MessageDialog *MessageDialog::m_instance = nullptr;

MessageDialog::MessageDialog()
    : QDialog(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      ui(new Ui::MessageDialog), current(0), showTime(true), showLabels(true)
{
    ui->setupUi(this);
    connect(ui->f_previous, &QPushButton::clicked, this, &MessageDialog::slotPrevious);
    connect(ui->f_next, &QPushButton::clicked, this, &MessageDialog::slotNext);
    connect(ui->f_cancel, &QPushButton::clicked, this, &MessageDialog::slotClose);
    connect(this, &MessageDialog::sigAddEvent, this, &MessageDialog::slotAddEvent);
    setModal(true);
    hide();
}

MessageDialog::~MessageDialog()
{
    if (m_instance == this)
        m_instance = nullptr;
    delete ui;
}

void MessageDialog::addEvent(const Message &message)
{
    // Registered before any queued call can need it, whichever thread comes first.
    Message::registerMetaType();
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object there is no GUI thread to reach, and the message is dropped.
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        if (!m_instance)
            m_instance = new MessageDialog();
        m_instance->slotAddEvent(message);
        return;
    }
    Message_worker *worker = new Message_worker();
    connect(worker, &Message_worker::sigAddEvent, worker, &Message_worker::slotAddEvent,
            Qt::QueuedConnection);
    worker->moveToThread(app->thread());
    // The connection is queued and the worker now belongs to the GUI thread, so its slot runs in
    // that thread's event loop.
    emit worker->sigAddEvent(message);
}

void MessageDialog::message(const QString &text)
{
    addEvent(Message(text));
}

void MessageDialog::message(const WorkerMessage &message)
{
    addEvent(Message(QDateTime(QDate::currentDate(), message.time), message.title, message.detail));
}

void MessageDialog::setShowTime(bool show)
{
    // Ignored until a message has made the dialog; otherwise the newest message is shown again
    // under the new setting.
    if (!m_instance)
        return;
    m_instance->showTime = show;
    m_instance->showIndex(m_instance->messages.size() - 1);
}

void MessageDialog::setShowLabels(bool show)
{
    if (!m_instance)
        return;
    m_instance->showLabels = show;
    m_instance->showIndex(m_instance->messages.size() - 1);
}

void MessageDialog::slotAddEvent(Message message)
{
    int found = -1;
    for (int i = 0; i < messages.size(); ++i) {
        const Message &m = messages.at(i);
        // A message equal in time, text and title is shown where it already stands instead of
        // being appended again.
        if (m.time() == message.time() && m.text() == message.text()
            && m.title() == message.title()) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        showIndex(found);
    } else {
        messages.append(message);
        showIndex(messages.size() - 1);
    }
    // Each added or repeated message hides the splash before showing this modal dialog.
    Splash::instance()->setVisible(false);
    setVisible(true);
}

void MessageDialog::slotPrevious()
{
    // The buttons are enabled only where a neighbour exists, so each step stays inside the list.
    --current;
    showIndex(current);
}

void MessageDialog::slotNext()
{
    ++current;
    showIndex(current);
}

void MessageDialog::slotClose()
{
    m_instance = nullptr;
    deleteLater();
}

void MessageDialog::showIndex(int index)
{
    current = index;
    if (index < 0 || index >= messages.size())
        return;
    ui->f_previous->setEnabled(index > 0);
    ui->f_next->setEnabled(index < messages.size() - 1);
    display(messages.at(index));
}

void MessageDialog::display(const Message &message)
{
    // The counter is one-based: the third of five messages shows "3/5".
    ui->f_number->setText(QStringLiteral("%1/%2").arg(current + 1).arg(messages.size()));
    ui->f_description->setText(message.title());
    if (message.time().isValid() && showTime) {
        ui->f_time->show();
        ui->fl_time->setVisible(showLabels);
        ui->f_time->setText(message.time().toString(tr("d.M.yyyy hh:mm:ss")));
    } else {
        ui->f_time->hide();
        ui->fl_time->hide();
    }
    if (!message.text().isEmpty()) {
        ui->fl_message->setVisible(showLabels);
        ui->f_message->setText(message.text());
    } else {
        ui->f_message->setText(message.title());
    }
}

Message_worker::Message_worker() : QObject(nullptr) {}

void Message_worker::slotAddEvent(Message message)
{
    MessageDialog::addEvent(message);
    deleteLater();
}

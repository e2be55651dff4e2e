#include "core/waitnotice.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

namespace WaitNotice {

namespace {
QPointer<QLabel> shown;
}

void show(const QString &text)
{
    hide();
    QWidget *window = QApplication::activeModalWidget();
    if (!window)
        window = QApplication::activeWindow();
    if (!window || !window->isVisible())
        return;
    auto *label = new QLabel(text, window);
    label->setObjectName(QStringLiteral("f_wait_notice"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAutoFillBackground(true);
    label->setFrameShape(QFrame::Box);
    label->setMargin(12);
    label->setBackgroundRole(QPalette::ToolTipBase);
    label->setForegroundRole(QPalette::ToolTipText);
    const int width = qMin(window->width() - 20, qMax(300, label->sizeHint().width()));
    label->resize(width, label->heightForWidth(width));
    label->move((window->width() - label->width()) / 2, (window->height() - label->height()) / 2);
    label->show();
    label->raise();
    // Painted and flushed now: no event is processed before the wait.
    label->repaint();
    shown = label;
}

void hide()
{
    delete shown.data();
}

QWidget *current()
{
    return shown.data();
}

} // namespace WaitNotice

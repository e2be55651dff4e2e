#include "core/waitnotice.h"

#include <QApplication>
#include <QLabel>
#include <QWindow>

namespace WaitNotice {

namespace {

QPointer<QLabel> shown;
QPointer<QWidget> over;
QPointer<QWidget> mainWindow;
// The window that last had the focus and the window it was opened over:
// right after a question box closes no window is active (nothing has been
// processed since), and the box is gone.
QPointer<QWidget> lastFocused;
QPointer<QWidget> lastFocusedOwner;
// Where the last window hidden stood (a question box as it closes): known
// as it hides, whether or not the window system ever made it active.
QRect closedFrame;

QWidget *widgetOf(QWindow *window)
{
    if (!window)
        return nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows)
        if (widget->windowHandle() == window)
            return widget;
    return nullptr;
}

void follow(QWindow *window)
{
    // The focus left the program, or went with a closing box: the last one stays known.
    QWidget *widget = widgetOf(window);
    if (!widget)
        return;
    lastFocused = widget;
    lastFocusedOwner = widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
}

class ClosedWindows : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow())
                closedFrame = widget->frameGeometry();
        }
        return false;
    }
};

QWidget *place()
{
    const QList<QWidget *> candidates = {over.data(), QApplication::activeWindow(), lastFocused.data(),
                                         lastFocusedOwner.data(), QApplication::activeModalWidget(),
                                         mainWindow.data()};
    for (QWidget *candidate : candidates)
        if (candidate && candidate->isVisible())
            return candidate->window();
    return nullptr;
}

// A box closed just before the wait still stands on the screen until the
// windows under it paint again, which they would do only once events are
// processed: they are painted now.
void uncover()
{
    if (closedFrame.isNull())
        return;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (window->isVisible() && window->frameGeometry().intersects(closedFrame))
            window->repaint();
    closedFrame = QRect();
}

void followFocus()
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::focusWindowChanged, app, &follow);
        app->installEventFilter(new ClosedWindows(app));
    }
}

} // namespace

void show(const QString &text)
{
    hide();
    QWidget *window = place();
    if (!window)
        return;
    uncover();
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

void setMainWindow(QWidget *window)
{
    mainWindow = window;
}

Over::Over(QWidget *widget) : m_previous(over)
{
    over = widget;
}

Over::~Over()
{
    over = m_previous;
}

// Followed from the start, so the window a question was asked over is known
// when the question closes.
Q_COREAPP_STARTUP_FUNCTION(followFocus)

} // namespace WaitNotice

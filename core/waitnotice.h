#pragma once
// A line of text over the window the user works in, painted at once and
// without processing events: the GUI thread is about to block (a save or a
// read that waits for another program's lock), so nothing else would draw it.
#include <QPointer>
#include <QString>

class QWidget;

namespace WaitNotice {

// Shows the text over the window the user acted in: the one an Over names,
// else the active window, else the one the last closed dialog was asked
// over, else the active modal dialog, else the main window. The windows a
// dialog closed just before covered are painted again first. Replaces a
// notice already shown.
void show(const QString &text);
// Removes the notice, if one is shown.
void hide();
// The label shown now, or nullptr; for tests.
QWidget *current();
// Where a notice goes when no window of the program is active.
void setMainWindow(QWidget *window);

// While one lives, a notice goes over the window of the given widget: the
// window whose work waits (an editor's save, a run's own saves), whichever
// window is active then.
class Over
{
public:
    explicit Over(QWidget *widget);
    ~Over();
    Over(const Over &) = delete;
    Over &operator=(const Over &) = delete;

private:
    QPointer<QWidget> m_previous;
};

} // namespace WaitNotice

#pragma once
// A line of text over the window the user works in, painted at once and
// without processing events: the GUI thread is about to block (a save that
// waits for another program's lock), so nothing else would draw it.
#include <QString>

class QWidget;

namespace WaitNotice {

// Shows the text over the active window (a modal dialog first); nothing when
// no window of the program is active. Replaces a notice already shown.
void show(const QString &text);
// Removes the notice, if one is shown.
void hide();
// The label shown now, or nullptr; for tests.
QWidget *current();

} // namespace WaitNotice

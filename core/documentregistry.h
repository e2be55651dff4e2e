#pragma once
// Record kind ("user", "project", "katastr", "timeauth", "office",
// "certification") to the functions that make its editor window and its
// record list. The layers that define the kinds enter them here, so lower
// layers (the login dialog) can open a kind without depending on them.
//
// It also keeps the records that are open and running: one editor window per
// record (a second open raises the first), and the records a processing run
// works on (nothing may delete them meanwhile). Records are named by kind and
// id; ids compare by their text, so the lists' byte arrays ("12"), the other
// openers' numbers (12) and strings meet. An id that names no stored record
// (invalid, empty, 0) enters nothing and finds nothing.
#include <QByteArray>
#include <QVariant>
#include <functional>

class QWidget;

namespace DocumentRegistry {

using WindowMaker = std::function<QWidget *(QWidget *parent)>;
using ListMaker = std::function<QWidget *(QWidget *parent, bool chooseMode)>;

// Enters or replaces a kind; either maker may be empty.
void registerKind(const QByteArray &doctype, const WindowMaker &window, const ListMaker &list);

// The editor window of the record: the one already open on it, raised and
// activated (*made false), or a new, unshown one of the kind (*made true),
// entered at once as the record's window; the caller shows the new one and
// loads the record into it. nullptr for a kind not entered (compared exactly
// and case-sensitively) when no window is open on the record.
QWidget *createWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id = QVariant(),
                      bool *made = nullptr);
// The same with the caller's maker of a new window (a list that makes its own).
QWidget *createWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id, const WindowMaker &make,
                      bool *made);
QWidget *createList(const QByteArray &doctype, QWidget *parent, bool chooseMode);

// Whether the id names a stored record: a non-blank id, and for a numeric
// one a positive number.
bool isStoredId(const QVariant &id);

// The window open on the record; nullptr when none is.
QWidget *openWindow(const QByteArray &doctype, const QVariant &id);
// The window now holds the record (a new record that got its id): later
// opens of the record raise it. It leaves on leaveWindow() or its destruction.
void enterWindow(const QByteArray &doctype, const QVariant &id, QWidget *window);
// The window is closing: the record may open in a new one.
void leaveWindow(QWidget *window);
// Shows the window in front, restored when minimised, with the focus.
void raiseWindow(QWidget *window);

// A processing run works on the record from now on, or no longer (marks
// nest: each run of the record marks and unmarks once).
void setRunning(const QByteArray &doctype, const QVariant &id, bool running);
bool isRunning(const QByteArray &doctype, const QVariant &id);

} // namespace DocumentRegistry

#pragma once
// Record kind ("user", "project", "katastr", "timeauth", "office",
// "certification") to the functions that make its editor window and its
// record list. The layers that define the kinds enter them here, so lower
// layers (the login dialog) can open a kind without depending on them.
#include <QByteArray>
#include <functional>

class QWidget;

namespace DocumentRegistry {

using WindowMaker = std::function<QWidget *(QWidget *parent)>;
using ListMaker = std::function<QWidget *(QWidget *parent, bool chooseMode)>;

// Enters or replaces a kind; either maker may be empty.
void registerKind(const QByteArray &doctype, const WindowMaker &window, const ListMaker &list);

// A new, unshown editor window or list of the kind; nullptr for a kind not
// entered (compared exactly and case-sensitively).
QWidget *createWindow(const QByteArray &doctype, QWidget *parent);
QWidget *createList(const QByteArray &doctype, QWidget *parent, bool chooseMode);

} // namespace DocumentRegistry

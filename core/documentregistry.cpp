/*
 * Keeps process-wide tables keyed by document kind and record id: the makers registered for each
 * kind, the window open for each record, and a count of running operations per record.
 * createWindow looks for an open window first and raises it, otherwise it makes one and enters it.
 * Ids are normalised by recordKey, so 7, "7" and " 7 " name the same record, and ids that name no
 * stored record are never entered.
 */
#include "core/documentregistry.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <iterator>

namespace {

struct Kind
{
    DocumentRegistry::WindowMaker window;
    DocumentRegistry::ListMaker list;
};

QHash<QByteArray, Kind> &kinds()
{
    static QHash<QByteArray, Kind> table;
    return table;
}

// A record: its kind and its id as text.
using Record = QPair<QByteArray, QByteArray>;

// Windows are held weakly: one destroyed without leaving finds nothing.
QHash<Record, QPointer<QWidget>> &openWindows()
{
    static QHash<Record, QPointer<QWidget>> table;
    return table;
}

QHash<Record, int> &running()
{
    static QHash<Record, int> table;
    return table;
}

// The id as the text that names the record; empty for no stored record.
QByteArray recordKey(const QVariant &id)
{
    if (!id.isValid() || id.isNull())
        return QByteArray();
    const QByteArray text = id.toByteArray().trimmed();
    bool numeric = false;
    const qlonglong number = text.toLongLong(&numeric);
    // Numbers are rewritten canonically, so " 007 " becomes "7"; zero or a negative number means
    // no stored record. Other text is kept trimmed.
    if (numeric)
        return number > 0 ? QByteArray::number(number) : QByteArray();
    return text;
}

} // namespace

namespace DocumentRegistry {

bool isStoredId(const QVariant &id)
{
    return !recordKey(id).isEmpty();
}

void registerKind(const QByteArray &doctype, const WindowMaker &window, const ListMaker &list)
{
    // A second registration of the same kind replaces the first.
    kinds().insert(doctype, Kind{window, list});
}

QWidget *createWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id, bool *made)
{
    const auto it = kinds().constFind(doctype);
    // An unknown kind gives an empty maker, so the result is null unless a window for the record
    // is already open.
    const WindowMaker make = it != kinds().constEnd() ? it->window : WindowMaker();
    return createWindow(doctype, parent, id, make, made);
}

QWidget *createWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id, const WindowMaker &make,
                      bool *made)
{
    if (made)
        *made = false;
    // An open window is reused and brought forward, and *made stays false.
    if (QWidget *open = openWindow(doctype, id)) {
        raiseWindow(open);
        return open;
    }
    QWidget *window = make ? make(parent) : nullptr;
    if (!window)
        return nullptr;
    enterWindow(doctype, id, window);
    if (made)
        *made = true;
    return window;
}

QWidget *createList(const QByteArray &doctype, QWidget *parent, bool chooseMode)
{
    const auto it = kinds().constFind(doctype);
    return it != kinds().constEnd() && it->list ? it->list(parent, chooseMode) : nullptr;
}

QWidget *openWindow(const QByteArray &doctype, const QVariant &id)
{
    const QByteArray key = recordKey(id);
    if (key.isEmpty())
        return nullptr;
    return openWindows().value(Record(doctype, key));
}

void enterWindow(const QByteArray &doctype, const QVariant &id, QWidget *window)
{
    const QByteArray key = recordKey(id);
    if (key.isEmpty() || !window)
        return;
    // Dropping the window's earlier entries keeps it under one record only, and clears entries
    // whose windows were destroyed.
    leaveWindow(window);
    openWindows().insert(Record(doctype, key), window);
}

void leaveWindow(QWidget *window)
{
    auto &table = openWindows();
    for (auto it = table.begin(); it != table.end();)
        it = it.value().isNull() || it.value() == window ? table.erase(it) : std::next(it);
}

void raiseWindow(QWidget *window)
{
    // A minimized window is restored first, since show() alone would leave it minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

void setRunning(const QByteArray &doctype, const QVariant &id, bool on)
{
    const QByteArray key = recordKey(id);
    if (key.isEmpty())
        return;
    const Record record(doctype, key);
    // Runs are counted: two starts and one stop still leave the record running; at zero or below
    // the entry is removed.
    const int runs = running().value(record) + (on ? 1 : -1);
    if (runs > 0)
        running().insert(record, runs);
    else
        running().remove(record);
}

bool isRunning(const QByteArray &doctype, const QVariant &id)
{
    const QByteArray key = recordKey(id);
    return !key.isEmpty() && running().contains(Record(doctype, key));
}

} // namespace DocumentRegistry

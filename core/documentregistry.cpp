#include "core/documentregistry.h"

#include <QHash>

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

} // namespace

namespace DocumentRegistry {

void registerKind(const QByteArray &doctype, const WindowMaker &window, const ListMaker &list)
{
    kinds().insert(doctype, Kind{window, list});
}

QWidget *createWindow(const QByteArray &doctype, QWidget *parent)
{
    const auto it = kinds().constFind(doctype);
    return it != kinds().constEnd() && it->window ? it->window(parent) : nullptr;
}

QWidget *createList(const QByteArray &doctype, QWidget *parent, bool chooseMode)
{
    const auto it = kinds().constFind(doctype);
    return it != kinds().constEnd() && it->list ? it->list(parent, chooseMode) : nullptr;
}

} // namespace DocumentRegistry

/*
 * Keeps dates in a one-column standard item model whose cells hold QDateTime values in EditRole,
 * shown through a date-time delegate. setDates() inserts each date at the top, so the list shows
 * them in reverse. dates() and refusedTexts() read the rows back from the top down and use the
 * delegate to tell refused texts apart from dates.
 */
#include "registers/formlistdates.h"

#include <QStandardItemModel>

#include "framework/documentlistdelegate.h"
#include "framework/mtreeview.h"

FormlistDates::FormlistDates(QWidget *parent) : Formlist(parent) {}

FormlistDates::~FormlistDates() = default;

QString FormlistDates::listName() const
{
    return QStringLiteral("formlist_dates");
}

QAbstractItemModel *FormlistDates::createModel()
{
    auto *model = new QStandardItemModel(this);
    auto *delegate = new DocumentlistDelegate(this);
    delegate->setColumnType(0, DocumentlistDelegate::DateTime);
    view()->setItemDelegate(delegate);
    model->setHorizontalHeaderLabels({tr("Datum")});
    return model;
}

void FormlistDates::setDates(const QList<QDateTime> &dates)
{
    auto *m = qobject_cast<QStandardItemModel *>(model());
    for (const QDateTime &date : dates) {
        auto *item = new QStandardItem;
        item->setData(date, Qt::EditRole);
        // Each date goes to row 0, so [d1, d2, d3] shows d3, d2, d1.
        m->insertRow(0, item);
    }
}

QList<QDateTime> FormlistDates::dates()
{
    QList<QDateTime> list;
    QAbstractItemModel *m = model();
    for (int row = 0; row < m->rowCount(); ++row) {
        const QVariant value = m->index(row, 0).data(Qt::EditRole);
        // A refused text is no date, even one QVariant would read as such.
        list.append(DocumentlistDelegate::isRefusedDate(value) ? QDateTime() : value.toDateTime());
    }
    return list;
}

QStringList FormlistDates::refusedTexts()
{
    QStringList texts;
    QAbstractItemModel *m = model();
    for (int row = 0; row < m->rowCount(); ++row) {
        const QVariant value = m->index(row, 0).data(Qt::EditRole);
        // Only refused texts are collected; empty rows and valid dates are skipped.
        if (DocumentlistDelegate::isRefusedDate(value))
            texts.append(value.toString());
    }
    return texts;
}

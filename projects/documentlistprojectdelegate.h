#pragma once
// Paints the project list's signed, time-stamped and sent columns as the
// yes-mark when the date is set, and keeps the first five columns narrow.
#include "framework/documentlistdelegate.h"

class DocumentListProjectDelegate : public DocumentlistDelegate
{
    Q_OBJECT
public:
    explicit DocumentListProjectDelegate(QObject *parent = nullptr);
    ~DocumentListProjectDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // True for the columns drawn as a mark (signed, time-stamped, sent).
    static bool isMarkColumn(int column);
    // The mark a date cell shows: the yes-mark for a valid date, else nothing.
    static QString markText(const QModelIndex &index);
};

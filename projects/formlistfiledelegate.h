#pragma once
// Paints a project's file rows: the type and output flags as the yes-mark,
// and only the file name of the path.
#include "framework/documentlistdelegate.h"

class FormlistFileDelegate : public DocumentlistDelegate
{
    Q_OBJECT
public:
    explicit FormlistFileDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // What a cell shows: the mark for columns 0 to 3, the file name for 5.
    static QString fileCellText(const QModelIndex &index);
    // The size of a name cell whose column is `width` wide (-1: unknown),
    // the name wrapped when the view wraps texts.
    static QSize nameSize(const QStyleOptionViewItem &option, const QString &name, int width);
};

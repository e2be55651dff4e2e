#pragma once
// The editable list of a certification's dates: one date and time per row,
// the latest on top.
#include <QDateTime>
#include <QList>

#include "framework/formlist.h"

class FormlistDates : public Formlist
{
    Q_OBJECT
public:
    explicit FormlistDates(QWidget *parent = nullptr);
    ~FormlistDates() override;

    // One row per element, each at the top: ascending dates show the latest first.
    void setDates(const QList<QDateTime> &dates);
    // The rows from the top down; a row never filled or holding a refused
    // text gives an invalid date-time.
    QList<QDateTime> dates();
    // The texts typed into rows that read as no date, from the top down.
    QStringList refusedTexts();

protected:
    QString listName() const override;
    QAbstractItemModel *createModel() override;
};

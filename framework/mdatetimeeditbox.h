#pragma once
// An editable combo box for a date: typed like MDateTimeEdit, or picked from
// fourteen quick choices ("Today", "End of month", ...).
#include <QComboBox>

#include "framework/mdatetimeedit.h"

class MDateTimeEditBox : public QComboBox, public MDateTimeEditWidget
{
    Q_OBJECT
public:
    explicit MDateTimeEditBox(QWidget *parent = nullptr);

    void setDateTime(const QDateTime &dateTime) override;
    void setValue(const QDate &date) override;
    void setDate(const QDate &date) override;
    QDate date() override;
    QDateTime dateTime() override;
    QString typedText() override;
    void setTypedText(const QString &text) override;

    // The date of a quick-choice code counted from today; null for an unknown code.
    static QDate quickChoice(int code, const QDate &today);

protected:
    // Escape, Return and Enter stop here: the box adds no item and the
    // dialog around it neither closes nor presses its default button.
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void slotIndexChanged(int index);

private:
    MDateTimeEdit *m_edit;
};

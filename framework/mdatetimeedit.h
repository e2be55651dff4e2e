#pragma once
// The date editors share one interface, so code that edits a date does not
// care which editor it holds. MDateTimeEdit is the line edit among them: it
// reads a date and time typed in several formats and turns red while it
// cannot read the text.
#include <QDateTime>
#include <QLineEdit>

// Always the second base of a QWidget subclass; users cross-cast between the two.
class MDateTimeEditWidget
{
public:
    virtual void setDateTime(const QDateTime &dateTime) = 0;
    // The same as setDate in every editor.
    virtual void setValue(const QDate &date) = 0;
    virtual void setDate(const QDate &date) = 0;
    // Null when the text cannot be read.
    virtual QDate date() = 0;
    virtual QDateTime dateTime() = 0;
    // The text as typed, read or not: a text that reads as no date is
    // refused, an empty one is no date given.
    virtual QString typedText() = 0;
    virtual void setTypedText(const QString &text) = 0;
};

class MDateTimeEdit : public QLineEdit, public MDateTimeEditWidget
{
    Q_OBJECT
public:
    // Reads "general/datetimeformat" again; the value is shared by all editors.
    explicit MDateTimeEdit(QWidget *parent = nullptr);

    // The date and, unless it is midnight, the time in the shared format.
    void setDateTime(const QDateTime &dateTime) override;
    void setValue(const QDate &date) override;
    void setDate(const QDate &date) override;
    QDate date() override;
    QDateTime dateTime() override;
    QString typedText() override;
    void setTypedText(const QString &text) override;

    static int formatType();

private slots:
    void slotValidate();

private:
    QDateTime m_value;
    static int s_formatType;
};

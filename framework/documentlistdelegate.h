#pragma once
// The item delegate of the record lists: a column can be given a type so that
// its cells are painted as a colour, a duration, a date, a date with time, a
// yes-mark or HTML text, and date cells are edited with a calendar.
// It also keeps the yes-mark text the lists show for a set flag.
#include <QHash>
#include <QItemDelegate>

class MDateTimeEditWithCalendar;

class DocumentlistDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    enum ColumnType { Color = 1, Duration = 2, Date = 3, DateTime = 4, Bool = 5, Html = 6 };

    // Reads "general/durationformat", "general/datetimeformat" and
    // "general/durationdecimal" again; the values are shared by all delegates.
    explicit DocumentlistDelegate(QObject *parent = nullptr);

    void setColumnType(int column, int type);
    // 0 for a column without a type.
    int columnType(const QModelIndex &index) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

    // The kept yes-mark ("general/ano-znak", default "✓"), read at the first
    // call. Preferences::anoZnak forwards here.
    static QString yesMark();
    // Reads the yes-mark again; the preferences call it after saving, so
    // every list shows the new mark at its next repaint.
    static void reloadYesMark();
    static QString emptyMark();
    // Whether a date cell's value is a typed text that reads as no date (a
    // cell never filled holds no text).
    static bool isRefusedDate(const QVariant &value);

    // The text a typed cell shows (duration, date, yes-mark, HTML); invalid is
    // set for a date cell whose value is not a date (painted red).
    QString cellText(const QModelIndex &index, bool *invalid = nullptr) const;

    // The text an HTML cell shows: plain text, cut at 100 characters plus "...".
    static QString htmlCellText(const QString &html);

protected:
    void paintColor(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintDuration(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintDate(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                   bool withTime) const;
    void paintBool(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintHtml(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    MDateTimeEditWithCalendar *createDateEditor(QWidget *parent) const;

    // Background and focus rectangle, then the text over the whole cell.
    void paintText(QPainter *painter, const QStyleOptionViewItem &option, const QString &text) const;

private:
    QHash<int, int> m_columnTypes;
};

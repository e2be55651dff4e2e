#pragma once
// Writes the rows of a list, as its view shows them, to a file the user names:
// an HTML page (".htm", ".html"), a CSV file (".csv"), or an HTML 4.01 table
// that spreadsheet programs open (".xls" and any other name). Rows the view
// hides are left out; when rows are selected only those are written. Number
// and date-time cells follow the "Export/..." settings.
#include <QMap>
#include <QModelIndex>
#include <QObject>
#include <QSet>

class QAbstractItemModel;
class QAbstractItemView;

class ModelExport : public QObject
{
    Q_OBJECT
public:
    enum Format { Csv = 0, Html = 1, Spreadsheet = 2 };

    // Reads "Export/decimal", "Export/dateformat", "Export/csvSeparator",
    // "Export/codepage" and "Export/csvHeaders".
    explicit ModelExport(QObject *parent = nullptr);

    void setModel(QAbstractItemModel *model);
    // Also takes the rows selected in the view now.
    void setView(QAbstractItemView *view);
    void setFileName(const QString &fileName);
    void setTitle(const QString &title);
    void setFormat(int format);

    // Asks for the file name (save dialog), picks the format from its suffix
    // and writes the file. Cancelling writes nothing; a file that cannot be
    // written gives a message and leaves an existing file as it was.
    // Returns true when a file was written.
    bool exportToFile();
    // The body of the file in the current format: CSV text or HTML table.
    QString exportText() const;

    static int formatForFileName(const QString &fileName);

private:
    bool isRowHidden(int row, const QModelIndex &parent) const;
    bool isRowSelected(int row, const QModelIndex &parent) const;
    QString cellText(const QModelIndex &index) const;
    QString htmlTable() const;
    QString htmlRows(const QModelIndex &parent) const;
    QString csvText() const;
    QString csvRows(const QModelIndex &parent) const;
    QString htmlHeader() const;
    QString htmlFooter() const;
    // The bytes of the text in the export's codepage (CSV and spreadsheet),
    // UTF-8 when none is set or it names no known codec, and always for HTML.
    QByteArray encode(const QString &text) const;

    QAbstractItemModel *m_model = nullptr;
    QAbstractItemView *m_view = nullptr;
    QMap<QModelIndex, QSet<int>> m_selection;
    int m_format = Csv;
    QString m_decimal;
    QString m_dateFormat;
    QString m_csvSeparator;
    QString m_codepage;
    QString m_title;
    QString m_fileName;
    bool m_csvHeaders;
    QObject *m_parentObject;
};

/*
 * Writes a model's rows to a file as CSV, an HTML page or an HTML table for spreadsheets. The
 * constructor reads the formatting settings and setView takes a snapshot of the selected rows.
 * exportToFile then asks for a name, picks the format from its suffix and builds header, body and
 * footer as one string in memory. It encodes that string and writes it through a part file. The
 * body comes from htmlRows or csvRows, which walk the model depth first from the root. cellText
 * turns each cell into text by its value type and escapes it for the format. The hidden and
 * selected checks look up m_model's row numbers and parent indexes in the view's own state.
 */
#include "framework/modelexport.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QItemSelectionModel>
#include <QFile>
#include <QStringEncoder>
#include <QTableView>
#include <QTextDocument>
#include <QTreeView>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "core/utils.h"
#include "platform/partfile.h"
#include "platform/systemerror.h"

#include <sys/stat.h>

// The parent also serves as the owner widget of the save and warning dialogs; a parent that is no
// widget gives them none.
ModelExport::ModelExport(QObject *parent) : QObject(parent), m_parentObject(parent)
{
    MSettings *settings = MSettings::instance();
    m_decimal = settings->value(QStringLiteral("Export/decimal"), QStringLiteral(".")).toString();
    m_dateFormat = settings->value(QStringLiteral("Export/dateformat"), QStringLiteral("yyyy-MM-dd HH:mm:ss")).toString();
    m_csvSeparator = settings->value(QStringLiteral("Export/csvSeparator"), QStringLiteral(";")).toString();
    // An empty codepage keeps the output in UTF-8.
    m_codepage = settings->value(QStringLiteral("Export/codepage"), QString()).toString();
    m_csvHeaders = settings->value(QStringLiteral("Export/csvHeaders"), true).toBool();
}

void ModelExport::setModel(QAbstractItemModel *model)
{
    m_model = model;
}

void ModelExport::setView(QAbstractItemView *view)
{
    m_view = view;
    m_selection.clear();
    if (!view || !view->selectionModel())
        return;
    // Keyed by parent, so equal row numbers in different subtrees stay apart: row 2 at the top
    // level and row 2 under item A give {root: {2}, A: {2}}.
    const QModelIndexList rows = view->selectionModel()->selectedRows(0);
    for (const QModelIndex &index : rows)
        m_selection[index.parent()].insert(index.row());
}

void ModelExport::setFileName(const QString &fileName)
{
    m_fileName = fileName;
}

void ModelExport::setTitle(const QString &title)
{
    m_title = title;
}

void ModelExport::setFormat(int format)
{
    m_format = format;
}

int ModelExport::formatForFileName(const QString &fileName)
{
    // Case-insensitive: "Report.HTML" gives Html, while "data.xls" or a name with no suffix gives
    // Spreadsheet.
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".csv")))
        return Csv;
    if (lower.endsWith(QLatin1String(".htm")) || lower.endsWith(QLatin1String(".html")))
        return Html;
    return Spreadsheet;
}

bool ModelExport::exportToFile()
{
    const QString name = Dialogs::saveFileName(qobject_cast<QWidget *>(m_parentObject), QStringLiteral("Uložit jako..."),
                                               m_fileName,
                                               QStringLiteral("HTML soubory (*.html);;MS Excel soubory (*.xls);;"
                                                              "CSV soubory (*.csv);;Všechny soubory (*)"));
    if (name.isEmpty())
        return false;
    // The chosen name's suffix replaces any format given to setFormat.
    m_format = formatForFileName(name);
    // The whole file is built before anything is opened, so a failed open wastes only memory.
    const QByteArray bytes = encode(htmlHeader() + exportText() + htmlFooter());

    // Written beside the target and renamed over it only when complete, so a
    // failed write never leaves a half file in place of a good one. A file
    // written over keeps its mode.
    PartFile file(name);
    if (!file.open()) {
        Dialogs::warning(qobject_cast<QWidget *>(m_parentObject), QStringLiteral("Export"),
                         QStringLiteral("Nepodařilo se otevřít či vytvořit soubor\n%1").arg(name));
        return false;
    }
    struct stat st;
    // When the target exists, its permission bits go onto the part file before the rename. A new
    // target fails stat and keeps the part file's default mode.
    if (::stat(QFile::encodeName(name).constData(), &st) == 0)
        ::fchmod(file.handle(), st.st_mode & 07777);
    // A failed write and a failed commit both end in the same message, with the system error text
    // taken from the file.
    if (!file.write(bytes) || !file.commit(true)) {
        Dialogs::warning(qobject_cast<QWidget *>(m_parentObject), QStringLiteral("Export"),
                         QStringLiteral("Nepodařilo se zapsat soubor\n%1\n%2").arg(name, systemErrorText(file.error())));
        return false;
    }
    return true;
}

QByteArray ModelExport::encode(const QString &text) const
{
    // HTML is always UTF-8, which matches the charset its header declares.
    if (m_format != Html && !m_codepage.isEmpty()) {
        QStringEncoder encoder(m_codepage.toUtf8().constData());
        // An unknown codepage name gives an invalid encoder and falls through to UTF-8.
        if (encoder.isValid())
            return encoder.encode(text);
    }
    return text.toUtf8();
}

QString ModelExport::exportText() const
{
    switch (m_format) {
    case Csv: return csvText();
    case Html:
    case Spreadsheet: return htmlTable();
    // setFormat takes any int; an unknown value gives an empty body, header and footer, so the
    // file is empty.
    default: return QString();
    }
}

bool ModelExport::isRowHidden(int row, const QModelIndex &parent) const
{
    // A table is flat, so only the row number is checked there.
    if (auto *tree = qobject_cast<QTreeView *>(m_view))
        return tree->isRowHidden(row, parent);
    if (auto *table = qobject_cast<QTableView *>(m_view))
        return table->isRowHidden(row);
    return false;
}

bool ModelExport::isRowSelected(int row, const QModelIndex &parent) const
{
    // A parent with no selected rows gets an empty set from value(), so the answer is false.
    return m_selection.value(parent).contains(row);
}

QString ModelExport::cellText(const QModelIndex &index) const
{
    const QVariant value = index.data(Qt::DisplayRole);
    switch (value.userType()) {
    case QMetaType::Double: {
        // Fifteen significant digits, always with a '.' from QString::number. With m_decimal ","
        // the value 1234.5 becomes "1234,5", and 1e20 stays "1e+20".
        QString text = QString::number(value.toDouble(), 'g', 15);
        text.replace(QLatin1Char('.'), m_decimal).replace(QLatin1Char(','), m_decimal);
        return text;
    }
    // A QDateTime follows the date-format setting; a plain QDate falls to the default branch.
    case QMetaType::QDateTime: return value.toDateTime().toString(m_dateFormat);
    case QMetaType::QString:
        if (m_format == Csv) {
            // Markup becomes plain text; a text that only holds a "<" stays
            // whole. Quotes inside are doubled, so a cell never ends early.
            QString plain = Qt::mightBeRichText(value.toString()) ? Utils::htmlToPlainText(value.toString())
                                                                  : value.toString();
            // For example, He said "hi" becomes "He said ""hi""", quotes included.
            return QLatin1Char('"') + plain.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
        }
        // Escaped so that text holding markup shows as text in the HTML table.
        return value.toString().toHtmlEscaped();
    default:
        // Other types are written to CSV unquoted and unescaped.
        return m_format == Csv ? value.toString() : value.toString().toHtmlEscaped();
    }
}

QString ModelExport::htmlHeader() const
{
    const QString title = m_title.toHtmlEscaped();
    switch (m_format) {
    case Html:
        return QStringLiteral("<!DOCTYPE html>\n<meta http-equiv=\"Content-Type\" Content=\"text/html; charset=utf-8\">\n"
                              "<head>\n<title>%1</title>\n</head>\n<body>\n")
            .arg(title);
    case Spreadsheet:
        return QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">"
                              "\n<html>\n<head>\n<title>%1</title>\n</head>\n<body>\n")
            .arg(title);
    default: return QString();
    }
}

QString ModelExport::htmlFooter() const
{
    switch (m_format) {
    case Html: return QStringLiteral("</body>\n");
    case Spreadsheet: return QStringLiteral("</body>\n</html>\n");
    default: return QString();
    }
}

QString ModelExport::htmlTable() const
{
    if (!m_model)
        return QString();
    QString text = QStringLiteral("<table>\n<tr>");
    // The header row uses the top-level column count.
    const int columns = m_model->columnCount();
    for (int c = 0; c < columns; ++c) {
        text += QStringLiteral("<th>") + m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toHtmlEscaped()
                + QStringLiteral("</th>");
    }
    text += QStringLiteral("</tr>\n") + htmlRows(QModelIndex()) + QStringLiteral("</table>\n");
    return text;
}

QString ModelExport::htmlRows(const QModelIndex &parent) const
{
    QString text;
    const int rows = m_model->rowCount(parent);
    const int columns = m_model->columnCount(parent);
    for (int r = 0; r < rows; ++r) {
        // A row's own cells and its children are decided apart: a hidden or unselected row is left
        // out, yet its children are still walked below.
        if (!isRowHidden(r, parent) && (m_selection.isEmpty() || isRowSelected(r, parent))) {
            text += QStringLiteral("<tr>");
            for (int c = 0; c < columns; ++c)
                text += QStringLiteral("<td>") + cellText(m_model->index(r, c, parent)) + QStringLiteral("</td>");
            text += QStringLiteral("</tr>\n");
        }
        const QModelIndex first = m_model->index(r, 0, parent);
        // Children the model has not loaded yet (canFetchMore) are skipped rather than fetched.
        if (m_model->hasChildren(first) && !m_model->canFetchMore(first))
            text += htmlRows(first);
    }
    return text;
}

QString ModelExport::csvText() const
{
    if (!m_model)
        return QString();
    QString text;
    // Header titles are quoted with inner quotes doubled, and each is followed by the separator.
    if (m_csvHeaders) {
        const int columns = m_model->columnCount();
        for (int c = 0; c < columns; ++c) {
            QString header = m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            text += QLatin1Char('"') + header.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"')
                    + m_csvSeparator;
        }
    }
    text += QLatin1Char('\n');
    return text + csvRows(QModelIndex());
}

QString ModelExport::csvRows(const QModelIndex &parent) const
{
    QString text;
    const int rows = m_model->rowCount(parent);
    // Unlike htmlRows, every level uses the top-level column count.
    const int columns = m_model->columnCount();
    for (int r = 0; r < rows; ++r) {
        if (!isRowHidden(r, parent) && (m_selection.isEmpty() || isRowSelected(r, parent))) {
            for (int c = 0; c < columns; ++c)
                text += cellText(m_model->index(r, c, parent)) + m_csvSeparator;
            text += QLatin1Char('\n');
        }
        const QModelIndex first = m_model->index(r, 0, parent);
        if (m_model->hasChildren(first) && !m_model->canFetchMore(first))
            text += csvRows(first);
    }
    return text;
}

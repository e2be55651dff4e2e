/*
 * Base of the editor forms that sit inside a DocumentWidget. It forwards mandatory fields, focus
 * shortcuts, cancel, the record id and the save button to that window, and it tracks whether the
 * user changed anything. markUnmodified takes a byte snapshot of each field's contents; isModified
 * and isFieldModified compare fresh contents() bytes against that snapshot, so a form calls
 * markUnmodified after filling its fields from a record. m_window is the constructor's parent, and
 * the forwarding helpers do nothing when it is not a DocumentWidget.
 */
#include "framework/documentform.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDataStream>
#include <QDragEnterEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

#include "framework/documentwidget.h"

bool isInCell(const QWidget *widget, const QWidget *top)
{
    // Walks up from the widget's parent and stops before top; any item view in between marks the
    // widget as a cell editor.
    for (QWidget *up = widget->parentWidget(); up && up != top; up = up->parentWidget()) {
        if (qobject_cast<QAbstractItemView *>(up))
            return true;
    }
    return false;
}

DocumentForm::DocumentForm(QWidget *parent) : QWidget(parent), m_window(parent) {}

DocumentWidget *DocumentForm::documentWidget() const
{
    // The cast is made on each call, so a parent that is not a DocumentWidget gives nullptr here
    // every time.
    return qobject_cast<DocumentWidget *>(m_window);
}

void DocumentForm::setStringList(const QStringList &list)
{
    m_stringList = list;
}

QString DocumentForm::title()
{
    return QStringLiteral("Stilmar");
}

void DocumentForm::setParentDocument(const QByteArray &id, const QByteArray &doctype)
{
    // The id is kept as a QVariant so that addParentKeys can test isValid to see whether it was
    // ever set.
    m_parentId = QVariant(id);
    m_parentDoctype = doctype;
}

namespace {

// A field that takes typed input. Buttons and check boxes are left out (a
// Space right after opening would close the window, ask to delete or change
// a choice), and so are tab bars, lists and read-only fields, where typed
// letters go nowhere.
bool isInputField(const QWidget *w)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(w))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(w))
        return !spin->isReadOnly();
    // A combo box counts whether or not it is editable.
    return qobject_cast<const QComboBox *>(w);
}

} // namespace

QWidget *DocumentForm::firstField()
{
    // The first input field in tab order on the page shown.
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        // A field is taken only if it lies inside the form, takes input, is reached by Tab, is
        // enabled and is visible relative to the form; the last test skips fields on tab pages not
        // shown.
        if (isAncestorOf(w) && isInputField(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled()
            && w->isVisibleTo(this))
            return w;
    }
    return nullptr;
}

QString DocumentForm::saveError() const
{
    return QString();
}

QString DocumentForm::label() const
{
    return QString();
}

bool DocumentForm::isModified() const
{
    // Fields that came later (a list's parts made when first shown) hold
    // nothing the user typed before.
    for (const auto &[field, held] : m_unmodified) {
        // A deleted field leaves a null pointer and is skipped, so removing a field never counts
        // as a change.
        if (field && contents(field) != held)
            return true;
    }
    return false;
}

void DocumentForm::markUnmodified()
{
    // The snapshot is rebuilt from nothing. A widget is kept only when contents() writes bytes for
    // it; a line edit always writes its text's length, so even an empty one is tracked.
    m_unmodified.clear();
    const QList<QWidget *> widgets = findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // Popups and calendars are windows of their own, and a cell editor
        // counts through the cell it commits to.
        if (w->window() != window() || isInCell(w, this))
            continue;
        QByteArray held = contents(w);
        if (!held.isEmpty())
            m_unmodified.append({QPointer<QWidget>(w), std::move(held)});
    }
}

void DocumentForm::markFieldUnmodified(QWidget *field)
{
    // Only a field already in the snapshot is refreshed; an unknown field is ignored, not added.
    for (auto &[kept, held] : m_unmodified)
        if (kept == field) {
            held = contents(field);
            return;
        }
}

bool DocumentForm::isFieldModified(QWidget *field) const
{
    // A field missing from the snapshot is never reported as modified.
    for (const auto &[kept, held] : m_unmodified)
        if (kept == field)
            return contents(field) != held;
    return false;
}

QByteArray DocumentForm::contents(QWidget *w)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    if (auto *line = qobject_cast<QLineEdit *>(w)) {
        out << line->text();
    } else if (auto *text = qobject_cast<QPlainTextEdit *>(w)) {
        out << text->toPlainText();
    } else if (auto *rich = qobject_cast<QTextEdit *>(w)) {
        out << rich->toPlainText();
    } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(w)) {
        out << spin->text();
    } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // Index and text are both written, so a change of either counts: for example, index 2
        // "Praha" against index 2 "Brno".
        out << combo->currentIndex() << combo->currentText();
    } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        if (button->isCheckable())
            out << button->isChecked();
    } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
        if (group->isCheckable())
            out << group->isChecked();
    } else if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
        // A list whose model comes later is as empty as one without rows.
        const QAbstractItemModel *model = view->model();
        const int rows = model ? model->rowCount() : 0;
        out << rows;
        for (int row = 0; row < rows; ++row) {
            // The column count is written for each row, and itemData covers every role, so a
            // change in any role of any cell alters the bytes.
            out << model->columnCount();
            for (int column = 0; column < model->columnCount(); ++column)
                out << model->itemData(model->index(row, column));
        }
    }
    return bytes;
}

void DocumentForm::setEnabled(bool enable)
{
    QWidget::setEnabled(enable);
    // Disabling the form also disables the window it was made in, when that window exists.
    if (m_window)
        m_window->setEnabled(enable);
}

void DocumentForm::addMandatory(QWidget *field)
{
    // Forwarded only when the form sits in a DocumentWidget; otherwise the field is not registered
    // as mandatory.
    if (DocumentWidget *w = documentWidget())
        w->addMandatory(field);
}

void DocumentForm::addFocusShortcut(const QString &keys, QWidget *field)
{
    // The tooltip shows the keys even when no DocumentWidget takes the shortcut.
    field->setToolTip(keys);
    if (DocumentWidget *w = documentWidget())
        w->addFocusShortcut(keys, field);
}

void DocumentForm::connectTabWidget(QTabWidget *tabs)
{
    // Each page change reaches slotCurrentTabChanged with the new index.
    connect(tabs, &QTabWidget::currentChanged, this, &DocumentForm::slotCurrentTabChanged);
}

void DocumentForm::focusFirstField()
{
    if (QWidget *field = firstField())
        field->setFocus(Qt::OtherFocusReason);
}

void DocumentForm::cancel()
{
    if (DocumentWidget *w = documentWidget())
        w->slotCancel();
}

QVariant DocumentForm::documentId() const
{
    const DocumentWidget *w = documentWidget();
    // The id is invalid when there is no enclosing DocumentWidget.
    return w ? w->currentId() : QVariant();
}

QPushButton *DocumentForm::saveButton() const
{
    const DocumentWidget *w = documentWidget();
    return w ? w->saveButton() : nullptr;
}

void DocumentForm::addParentKeys(QVariantMap &map) const
{
    // Both parts must be set. A form without a parent record adds nothing, and any other keys in
    // the map are left as they are.
    if (!m_parentId.isValid() || m_parentDoctype.isEmpty())
        return;
    map[QStringLiteral("parentid")] = m_parentId;
    map[QStringLiteral("parentdoctype")] = QVariant(m_parentDoctype);
}

void DocumentForm::dragEnterEvent(QDragEnterEvent *event)
{
    // Every proposed drag is accepted on entering the form, whatever data it carries.
    event->acceptProposedAction();
}

void DocumentForm::slotCurrentTabChanged(int index)
{
    auto *tabs = qobject_cast<QTabWidget *>(sender());
    // sender() is null on a direct call, which then returns here.
    if (!tabs)
        return;
    // Forms may look the page up; the base has nothing to do with it.
    Q_UNUSED(tabs->widget(index));
}

/*
 * Tracks required fields. add() connects the change signal that matters for each widget kind to
 * slotChanged(). slotChanged() judges every field again, repaints each empty one, enables or
 * disables the target, and emits changed() only when the overall answer flips. check() and
 * setTarget() run the same judgement.
 */
#include "framework/mandatoryfields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QLineEdit>

namespace {

const QString emptyStyle = QStringLiteral("background-color:yellow;");

} // namespace

MandatoryFields::MandatoryFields(QObject *parent) : QObject(parent) {}

void MandatoryFields::add(QWidget *field)
{
    // A null widget or one already registered is ignored, so no field is ever connected twice.
    if (!field || m_fields.contains(field))
        return;
    if (auto *box = qobject_cast<QCheckBox *>(field)) {
        connect(box, &QCheckBox::clicked, this, &MandatoryFields::slotChanged);
    } else if (auto *combo = qobject_cast<QComboBox *>(field)) {
        qDebug().noquote() << "MandatoryFields::add" << QStringLiteral("\"%1\"").arg(combo->styleSheet());
        connect(combo, &QComboBox::highlighted, this, &MandatoryFields::slotChanged);
        // Highlighting fires before the choice is made; the current text is
        // only final once it has changed.
        connect(combo, &QComboBox::currentTextChanged, this, &MandatoryFields::slotChanged);
    } else if (auto *edit = qobject_cast<QLineEdit *>(field)) {
        connect(edit, &QLineEdit::textChanged, this, &MandatoryFields::slotChanged);
    }
    m_fields.append(field);
    // The new field is painted, and the target updated, immediately rather than on its first edit.
    slotChanged();
}

void MandatoryFields::setTarget(QWidget *target)
{
    if (target == m_target)
        return;
    // The target being replaced is enabled again so it is not left disabled by a checker that no
    // longer manages it.
    if (m_target)
        m_target->setEnabled(true);
    m_target = target;
    slotChanged();
}

void MandatoryFields::check()
{
    slotChanged();
}

void MandatoryFields::slotChanged()
{
    // m_allFilled starts as true, so a first judgement that finds an empty field emits
    // changed(false).
    const bool wasFilled = m_allFilled;
    m_allFilled = true;
    for (QWidget *field : std::as_const(m_fields)) {
        // A field destroyed before the checker is skipped rather than touched.
        if (!field)
            continue;
        bool empty = false;
        QString filledStyle;
        if (auto *box = qobject_cast<QCheckBox *>(field)) {
            empty = box->checkState() == Qt::PartiallyChecked;
        } else if (auto *combo = qobject_cast<QComboBox *>(field)) {
            empty = combo->currentText().isEmpty();
            // An empty style-sheet string drops the yellow back to the widget's default; combo
            // boxes instead get an explicit white background.
            filledStyle = QStringLiteral("background-color:white;");
        } else if (auto *edit = qobject_cast<QLineEdit *>(field)) {
            empty = edit->text().isEmpty();
        } else {
            // Widgets of other kinds neither count as empty nor get restyled.
            continue;
        }
        field->setStyleSheet(empty ? emptyStyle : filledStyle);
        if (empty)
            m_allFilled = false;
    }
    // The target's state is reapplied on every judgement, even when the overall result has not
    // flipped.
    if (m_target)
        m_target->setEnabled(m_allFilled);
    if (m_allFilled != wasFilled)
        emit changed(m_allFilled);
}

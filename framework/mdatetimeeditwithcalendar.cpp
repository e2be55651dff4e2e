/*
 * Puts a date editor and a calendar button side by side and makes the pair act as one date editor.
 * Every MDateTimeEditWidget method just forwards to the inner editor. An event filter on the inner
 * editor passes its Tab, Backtab and focus-out on as this widget's own events. Clicking the button
 * opens a modal calendar popup below the button. A date activated there goes through
 * slotDateChosen into the editor and, when setModelIndex gave an editable index, into the model as
 * well. The week-start setting is one static shared by all instances and is reread by each
 * constructor.
 */
#include "framework/mdatetimeeditwithcalendar.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "framework/mdatetimeeditbox.h"

// Shared by all instances; the most recently constructed widget decides how every later popup
// starts the week.
bool MDateTimeEditWithCalendar::s_weekStartsSunday = false;

MDateTimeEditWithCalendar::MDateTimeEditWithCalendar(MDateTimeEditWidget *editor, QWidget *parent)
    : QWidget(parent), m_editor(editor), m_button(new QToolButton(this))
{
    s_weekStartsSunday = MSettings::instance()->value(QStringLiteral("general/datetimeweekstartsunday"), false).toBool();
    m_button->setObjectName(QStringLiteral("f_calendar"));
    m_button->setIcon(QIcon(QStringLiteral(":/calendar.svg")));
    connect(m_button, &QToolButton::clicked, this, &MDateTimeEditWithCalendar::slotShowCalendar);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout reparents the editor, so this widget owns it from here on.
    layout->addWidget(dynamic_cast<QWidget *>(m_editor));
    layout->addWidget(m_button);
    // StrongFocus lets the pair take focus; focusInEvent then hands it to the inner editor.
    setFocusPolicy(Qt::StrongFocus);
    // Without this filter, eventFilter would never see the editor's focus and key events.
    dynamic_cast<QWidget *>(m_editor)->installEventFilter(this);
}

bool MDateTimeEditWithCalendar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != dynamic_cast<QWidget *>(m_editor))
        return QWidget::eventFilter(watched, event);
    // Walks up from the new focus widget; reaching this widget means the focus only moved to the
    // button or the popup.
    if (event->type() == QEvent::FocusOut) {
        // Into the calendar button or its popup is no leaving.
        for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (w == this)
                return false;
        // A fresh focus-out carrying the original reason is sent to this widget. The editor still
        // gets its own focus-out, because the filter returns false.
        QFocusEvent out(QEvent::FocusOut, static_cast<QFocusEvent *>(event)->reason());
        QCoreApplication::sendEvent(this, &out);
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            // Taken here when a delegate takes it (it commits and moves on).
            QKeyEvent copy(QEvent::KeyPress, key, static_cast<QKeyEvent *>(event)->modifiers());
            // The editor sees no Tab only when this widget's own handling accepted the copy;
            // otherwise the key goes on to the editor.
            return QCoreApplication::sendEvent(this, &copy) && copy.isAccepted();
        }
    }
    return false;
}

void MDateTimeEditWithCalendar::setDateTime(const QDateTime &dateTime)
{
    m_editor->setDateTime(dateTime);
}

void MDateTimeEditWithCalendar::setValue(const QDate &date)
{
    // Forwards to the editor's setDate, not its setValue.
    m_editor->setDate(date);
}

void MDateTimeEditWithCalendar::setDate(const QDate &date)
{
    m_editor->setDate(date);
}

QDate MDateTimeEditWithCalendar::date()
{
    return m_editor->date();
}

QDateTime MDateTimeEditWithCalendar::dateTime()
{
    return m_editor->dateTime();
}

QString MDateTimeEditWithCalendar::typedText()
{
    return m_editor->typedText();
}

void MDateTimeEditWithCalendar::setTypedText(const QString &text)
{
    m_editor->setTypedText(text);
}

void MDateTimeEditWithCalendar::setModelIndex(const QModelIndex &index)
{
    m_index = index;
}

void MDateTimeEditWithCalendar::focusInEvent(QFocusEvent *)
{
    // The focus always moves on with TabFocusReason, whatever brought it in.
    dynamic_cast<QWidget *>(m_editor)->setFocus(Qt::TabFocusReason);
}

void MDateTimeEditWithCalendar::slotShowCalendar()
{
    // As a popup, the dialog closes on a click outside it, and exec then returns with no date
    // chosen.
    QDialog dialog(this, Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    dialog.setObjectName(QStringLiteral("f_calendar_popup"));
    dialog.setWindowTitle(QStringLiteral("Kalendář: vyberte datum"));
    // Places the popup's top-left corner at the button's bottom-left corner, in screen
    // coordinates.
    dialog.move(m_button->mapToGlobal(QPoint(0, m_button->height())));

    auto *calendar = new QCalendarWidget(&dialog);
    if (!s_weekStartsSunday)
        calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setGridVisible(true);
    calendar->setAttribute(Qt::WA_DeleteOnClose);
    QWidget *editorWidget = dynamic_cast<QWidget *>(m_editor);
    // Connected before the close, so the date is stored before the dialog goes away.
    connect(calendar, &QCalendarWidget::activated, this, &MDateTimeEditWithCalendar::slotDateChosen);
    connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::close);
    // The calendar is destroyed with the stack-held dialog at the end of this function at the
    // latest, so the focus always returns to the editor.
    connect(calendar, &QObject::destroyed, editorWidget, qOverload<>(&QWidget::setFocus));

    auto *layout = new QHBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(calendar);
    calendar->show();
    // The popup goes when it closes rather than piling up under this widget.
    Dialogs::exec(&dialog);
}

void MDateTimeEditWithCalendar::slotDateChosen(const QDate &d)
{
    m_editor->setDate(d);
    // The persistent index follows row moves and turns invalid if its row is removed; a stale cell
    // is then skipped. model() hands back a const pointer, hence the cast.
    if (m_index.isValid() && (m_index.model()->flags(m_index) & Qt::ItemIsEditable))
        const_cast<QAbstractItemModel *>(m_index.model())->setData(m_index, QVariant(d), Qt::EditRole);
}

MDateTimeEditWithCalendarBox::MDateTimeEditWithCalendarBox(QWidget *parent)
    : MDateTimeEditWithCalendar(new MDateTimeEditBox, parent)
{
}

MDateTimeEditWithCalendarPlain::MDateTimeEditWithCalendarPlain(QWidget *parent)
    : MDateTimeEditWithCalendar(new MDateTimeEdit, parent)
{
}

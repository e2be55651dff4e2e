/*
 * Shows a path as a link whose text is shortened in the middle to fit the label's current width.
 * setPath stores the path and the whole text. Each resize shortens the text again from that stored
 * whole text, never from what is already shown. The size hint asks for the whole text, while the
 * minimum accepts about sixteen average characters.
 */
#include "projects/pathlabel.h"

#include <QResizeEvent>

#include "projects/outputlocation.h"

namespace {
// Enough of a path's start and end to tell it from another.
constexpr int shortestChars = 16;
} // namespace

PathLabel::PathLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setOpenExternalLinks(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PathLabel::setPath(const QString &path, const QString &text)
{
    m_path = path;
    m_text = text;
    setToolTip(text);
    showFitting();
    updateGeometry();
}

QSize PathLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_text) + 2 * margin() + margins.left() + margins.right() + 1,
            QLabel::minimumSizeHint().height()};
}

QSize PathLabel::minimumSizeHint() const
{
    // The minimum is the smaller of the full width and sixteen average characters, so a path
    // shorter than that still asks for its full width.
    return {qMin(sizeHint().width(), fontMetrics().averageCharWidth() * shortestChars), sizeHint().height()};
}

void PathLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    showFitting();
}

void PathLabel::showFitting()
{
    // Before the first layout the contents rect can be narrower than the margins; qMax keeps the
    // width passed to elidedText from going negative.
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideMiddle, qMax(room, 0));
    setText(OutputLocation::fileLink(m_path, shown));
}

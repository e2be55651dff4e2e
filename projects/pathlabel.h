#pragma once
// A path shown as a link on one line: when the line is narrower than the path,
// the middle gives way to "…" and the tool tip holds the whole path, so a long
// path never widens its window past the screen.
#include <QLabel>

class PathLabel : public QLabel
{
    Q_OBJECT
public:
    explicit PathLabel(QWidget *parent = nullptr);

    // Links to path, showing text.
    void setPath(const QString &path, const QString &text);
    const QString &path() const { return m_path; }
    // The text as a whole, whatever is shown of it.
    const QString &wholeText() const { return m_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showFitting();

    QString m_path;
    QString m_text;
};

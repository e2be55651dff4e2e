#pragma once
// Small modal box with an icon, a text and "OK".
#include <QDialog>

namespace Ui {
class MMessageBox;
}

class MMessageBox : public QDialog
{
    Q_OBJECT
public:
    explicit MMessageBox(QWidget *parent = nullptr);
    ~MMessageBox() override;

    void setText(const QString &text);
    void setIcon(const QString &path);

    static void warning(QWidget *parent, const QString &text);
    static void warning(QWidget *parent, const QString &title, const QString &text);
    static void info(QWidget *parent, const QString &text);
    static void info(QWidget *parent, const QString &title, const QString &text);

    // After the text is set and the box sized: a text taller than the
    // screen scrolls inside a box that fits on it.
    void fitOnScreen();

private:
    Ui::MMessageBox *ui;
};

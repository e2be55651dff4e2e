#include "core/mmessagebox.h"

#include <QFontMetrics>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "ui_mmessagebox.h"

MMessageBox::MMessageBox(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint),
      ui(new Ui::MMessageBox)
{
    ui->setupUi(this);
    ui->f_message->setText(tr("Zpráva aplikace Stilmar"));
}

MMessageBox::~MMessageBox()
{
    delete ui;
}

void MMessageBox::setText(const QString &text)
{
    ui->f_message->setText(text);
    // A line of up to about 80 characters stays whole; a longer one wraps at
    // that width rather than in the narrow column a wrapping label picks.
    const QFontMetrics metrics(ui->f_message->font());
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    ui->f_message->setMinimumWidth(qMin(widest, 80 * metrics.averageCharWidth()));
}

void MMessageBox::setIcon(const QString &path)
{
    ui->f_icon->setPixmap(QPixmap(path));
}

// A text taller than the screen (the lost-key notice of an office with
// dozens of users) scrolls: the box keeps within the screen, its title bar
// and "OK" on it, and every line can be reached.
void MMessageBox::fitOnScreen()
{
    const QRect screen = this->screen()->availableGeometry();
    // Room for the window frame, which is not known before the box is shown.
    const int room = screen.height() * 9 / 10;
    // The wrapped text's height; adjustSize() keeps a window to a part of
    // the screen whatever its text needs.
    const int needed = qMax(heightForWidth(width()), qMax(height(), minimumSizeHint().height()));
    if (needed <= room) {
        resize(width(), needed);
        return;
    }
    QLabel *label = ui->f_message;
    auto *area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("f_message_area"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setMinimumWidth(label->minimumWidth() + area->verticalScrollBar()->sizeHint().width());
    ui->gridLayout->replaceWidget(label, area);
    area->setWidget(label);
    // The label keeps the dialog's colours, not those of a scrolled page.
    area->viewport()->setAutoFillBackground(false);
    label->setAutoFillBackground(false);
    // The minimum the label alone needed goes before the box is made smaller.
    layout()->activate();
    resize(width(), room);
}

static void showBox(QWidget *parent, const QString *title, const QString &text, const QString &icon)
{
    MMessageBox box(parent);
    if (title)
        box.setWindowTitle(*title);
    box.setText(text);
    box.setIcon(icon);
    // A long line (a path in the profile, a list of folders) wraps, and the
    // box takes the height of the wrapped text instead of growing past the screen.
    box.adjustSize();
    box.fitOnScreen();
    box.exec();
}

void MMessageBox::warning(QWidget *parent, const QString &text)
{
    showBox(parent, nullptr, text, QStringLiteral(":/warning.svg"));
}

void MMessageBox::warning(QWidget *parent, const QString &title, const QString &text)
{
    showBox(parent, &title, text, QStringLiteral(":/warning.svg"));
}

void MMessageBox::info(QWidget *parent, const QString &text)
{
    showBox(parent, nullptr, text, QStringLiteral(":/info.svg"));
}

void MMessageBox::info(QWidget *parent, const QString &title, const QString &text)
{
    showBox(parent, &title, text, QStringLiteral(":/info.svg"));
}

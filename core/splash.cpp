/*
 * Shows the start-up picture with the version drawn into it, and runs start-up from the event
 * loop. slotInit installs the log handler, sets up the log file and shows or hides the window by
 * the ShowSplash setting. It then runs the steps given to setStartupSteps and hides the window two
 * seconds later. MsgCenter and MSettings are made as children of this object.
 * slotPreferencesChanged repeats the log set-up on every change of the preferences.
 */
#include "core/splash.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryFile>
#include <QTimer>

#include "core/info.h"
#include "core/log.h"
#include "core/messagedialog.h"
#include "core/msettings.h"
#include "core/settingkeys.h"
#include "core/msgcenter.h"
#include "ui_splash.h"

Splash *Splash::m_instance = nullptr;

// Set by the program entry before the splash exists.
static std::function<void(Splash *)> &startupSteps()
{
    // A function-local static is built on its first call, so setStartupSteps works whether it runs
    // before or after other static initialisation.
    static std::function<void(Splash *)> steps;
    return steps;
}

namespace {

// A new empty file "stilmar.XXXXXX.txt" in the temporary directory, kept on
// disk; empty when it cannot be made.
QString newTemporaryLog()
{
    // Qt gives an empty path for a temporary directory that does not exist;
    // the name must not then fall back to the root directory.
    const QString directory = QDir::tempPath();
    if (directory.isEmpty())
        return QString();
    // Qt fills the XXXXXX with unique characters and creates the file, so two runs never share a
    // log.
    QTemporaryFile file(directory + QStringLiteral("/stilmar.XXXXXX.txt"));
    // Without this, the file would be deleted when the QTemporaryFile goes out of scope.
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    const QString name = QFileInfo(file).absoluteFilePath();
    file.close();
    return name;
}

} // namespace

Splash *Splash::instance()
{
    if (!m_instance)
        new Splash();
    return m_instance;
}

Splash::Splash() : QWidget(nullptr), ui(new Ui::Splash)
{
    // Set before anything else, so a call to instance() during construction returns this object
    // instead of making a second one.
    m_instance = this;
    ui->setupUi(this);
    ui->f_label->hide();
    ui->f_progressbar->hide();

    QFile svg(QStringLiteral(":/splash.svg"));
    if (svg.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QString text = QString::fromUtf8(svg.readAll());
        // The picture's "version XXX" text becomes the running version, and the picture is
        // rendered from the changed text.
        text.replace(QStringLiteral("version XXX"),
                     tr("verze %1").arg(QCoreApplication::applicationVersion()));
        QPixmap picture;
        // A picture that does not render keeps the form's one; start-up goes on.
        if (picture.loadFromData(text.toUtf8()))
            ui->label->setPixmap(picture);
    }

    // A zero-delay timer runs slotInit from the event loop once construction has returned and the
    // loop is running.
    QTimer::singleShot(0, this, &Splash::slotInit);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // The free space is divided by 1.681 rather than 2: on a 1920×1080 screen a 600×400 window
        // goes to (785, 404), where centring would give (660, 340).
        move(int((area.width() - width()) / 1.681), int((area.height() - height()) / 1.681));
    }
    setWindowIcon(QIcon(QStringLiteral(":/kalvetra.svg")));
}

Splash::~Splash()
{
    qDebug() << STILMAR_FUNC;
    delete ui;
}

void Splash::slotShowMessage(WorkerMessage message)
{
    MessageDialog::message(message);
}

void Splash::setStartupSteps(std::function<void(Splash *)> steps)
{
    startupSteps() = std::move(steps);
}

void Splash::slotInit()
{
    // Installed first, so the log set-up and the start-up steps already go through the handler.
    qInstallMessageHandler(messageHandler);
    connect(MsgCenter::instance(), SIGNAL(preferencesChanged()), this, SLOT(slotPreferencesChanged()));
    // Called once directly, because the signal fires only on later changes.
    slotPreferencesChanged();

    setVisible(MSettings::instance()
                   ->value(PreferenceKeys::ShowSplash.key, PreferenceKeys::ShowSplash.defaultValue)
                   .toBool());
    // Lets the window paint before the steps, which run without returning to the event loop.
    QCoreApplication::processEvents();
    ui->f_label->hide();
    ui->f_progressbar->hide();
    QCoreApplication::processEvents();

    if (startupSteps())
        startupSteps()(this);

    // Counted from the end of the steps, because they run synchronously inside this slot.
    QTimer::singleShot(2000, this, &QWidget::hide);
}

void Splash::setProgress(int value, int maximum)
{
    // Shown even when ShowSplash is off, so a step that reports progress always makes the window
    // appear.
    show();
    ui->f_progressbar->setMinimum(0);
    ui->f_progressbar->setMaximum(maximum);
    ui->f_progressbar->setValue(value);
    ui->f_progressbar->show();
    // Repaints at once, because the caller does not return to the event loop between steps.
    QCoreApplication::processEvents();
}

void Splash::setLabel(QString text)
{
    show();
    ui->f_label->setText(text);
    ui->f_label->show();
    QCoreApplication::processEvents();
}

void Splash::slotPreferencesChanged()
{
    QString defaultName;
    // A new temporary file is made only while the log has no name, so later changes of the
    // preferences do not each leave a new empty file.
    if (Log::logFileName().trimmed().isEmpty())
        defaultName = newTemporaryLog();
    QString name = MSettings::instance()->value(QStringLiteral("log/file"), defaultName).toString();
    const QString named = name;
    bool namedRefused = false;
    Log::setLogFileName(name);

    // Up to 15 candidates: the named file first, then fresh temporary files. An empty name counts
    // as a failure without any open.
    const int attempts = 15;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        QFile file(name);
        bool refused = false;
        if (!name.isEmpty() && Log::openForAppend(file, &refused)) {
            file.close();
            break;
        }
        // Only the first attempt's refusal counts, because only that attempt tried the named file.
        if (attempt == 1)
            namedRefused = refused;
        name = newTemporaryLog();
        Log::setLogFileName(name);
        // After the last failure, the message names the temporary file the log is now set to.
        if (attempt == attempts) {
            MessageDialog::message(
                tr("Soubor pro záznam činnosti programu nelze vytvořit:\n%1").arg(name));
        }
    }

    qDebug().noquote() << STILMAR_FUNC << Log::quoted(name);
    // No notice is given when no usable file could be found.
    if (namedRefused && !name.isEmpty()) {
        qDebug().noquote() << STILMAR_FUNC << "refused" << Log::quoted(named);
        // Once per file: every later change of the preferences finds it again.
        static QStringList told;
        if (!told.contains(named)) {
            told.append(named);
            MessageDialog::message(tr("Soubor pro záznam činnosti %1 program nepoužije: nepatří vám, je to symbolický "
                                      "odkaz, nebo má více pevných odkazů. Záznam se zapisuje do %2.")
                                       .arg(named, name));
        }
    }
    Info::info();
}

#include "mainwindow/main_window.h"

#include "common/app_paths.h"
#include "common/app_title.h"
#include "common/error_report.h"
#include "common/failure.h"
#include "common/path_helpers.h"
#include "common/product.h"
#include "common/prompts.h"
#include "common/settings.h"
#include "engine/office_check.h"
#include "filelist/file_list.h"
#include "folderwalk/folder_walk.h"
#include "mainwindow/start_up.h"
#include "samples/sample_files.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTreeWidget>

#include <optional>

namespace mainwindow {

namespace {

const QString kFolderPrompt = QStringLiteral("Please select folder:");
const QString kHandCursorFile = QStringLiteral("HAND-M.CUR");
const QString kSkinFile = QStringLiteral("x/o.cjs");
const QString kNotRemembered =
    QStringLiteral("\r\n\r\nThe choice is in effect now, but it will not be remembered next time.");
const QString kKeptForSession = QStringLiteral(
    "Your choices cannot be saved in %1: %2.\r\n\r\nThey are in effect until %3 ends, but they will not be "
    "remembered next time.");
constexpr int kListColumnWidthTwips = 7000;

// The option and text handlers run on every click and keystroke, and they have nobody to
// hand a failure to. A store that cannot be written is told once (not once per keystroke)
// until writing works again; the program carries on either way.
void storeChoice(common::MessageOwner *owner, const QString &key, const QString &value)
{
    static QSet<QString> failingKeys;
    try {
        common::settings::write(key, value);
        failingKeys.remove(key);
    } catch (const common::Failure &failure) {
        if (failingKeys.contains(key))
            return;
        failingKeys.insert(key);
        common::showPlainMessage(owner, failure.description() + kNotRemembered);
    }
}

// With the skin file present the light controls take the button face, so that the
// sheet's grey reaches the whole window and not only the controls it names.
void applySkin(MainWindow &window)
{
    const QString skinPath = common::apppaths::supportFilePath(kSkinFile);
    if (!QFileInfo(skinPath).isFile())
        return;
    const QPalette scheme = QApplication::palette();
    const QColor buttonFace = scheme.color(QPalette::Button);
    const QColor buttonText = scheme.color(QPalette::ButtonText);
    for (QWidget *widget : {static_cast<QWidget *>(&window), static_cast<QWidget *>(window.saveOptionGroup()),
                            static_cast<QWidget *>(window.outputFolderFrame()),
                            static_cast<QWidget *>(window.saveToFolderOption()),
                            static_cast<QWidget *>(window.saveBesideOriginalOption())}) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, buttonFace);
        palette.setColor(QPalette::WindowText, buttonText);
        widget->setPalette(palette);
    }
    QFile skin(skinPath);
    if (!skin.open(QIODevice::ReadOnly | QIODevice::Text))
        throw common::Failure(QStringLiteral("The skin %1 cannot be read: %2").arg(skinPath, skin.errorString()));
    window.setStyleSheet(QString::fromUtf8(skin.readAll()));
}

// Selecting a button is what the user's click would do, so its handler runs; clearing one
// is no click. Clearing must lift the group's exclusivity, or the button would stay on.
void restoreOption(QRadioButton *button, bool selected, void (MainWindow::*clickHandler)(), MainWindow *window)
{
    if (selected) {
        button->setChecked(true);
        (window->*clickHandler)();
        return;
    }
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
}

} // namespace

void MainWindow::load()
{
    // Without a store to write (no home folder of one's own) every choice would fail to be
    // kept: told here once, and the choices live as long as the program.
    if (const QString reason = common::settings::keepForSessionIfUnwritable(); !reason.isEmpty())
        common::showPlainMessage(
            this, kKeptForSession.arg(common::settings::storeFileName(), reason, common::product::kName));

    common::Procedure procedure(QStringLiteral("in Vellumrun2021/08/31.Form1.Form_Load "), this);
    procedure.step(100, [&] { applySkin(*this); });
    if (procedure.test(102,
                       [] { return common::apppaths::pathExists(common::apppaths::supportFilePath(kHandCursorFile)); }))
        procedure.step(104, [&] {
            m_handCursor = mainwindow::loadCursorFile(common::apppaths::supportFilePath(kHandCursorFile));
            m_mousePointerShown = false;
        });
    procedure.step(106, [] { mainwindow::openHomePageByChance(); });
    // An empty sample folder records nothing, so recording is tried once more.
    if (procedure.test(108, [] { return common::settings::read(common::settings::kSnapshot, QString()).isEmpty(); }))
        procedure.step(108, [] { samples::recordSampleFiles(); });
    if (procedure.test(128, [] { return common::settings::read(common::settings::kSnapshot, QString()).isEmpty(); }))
        procedure.step(128, [] { samples::recordSampleFiles(); });
    procedure.step(130, [&] {
        setWindowTitle(common::product::kName);
        setWindowIcon(mainwindow::applicationIcon());
        common::setApplicationTitle(mainwindow::applicationTitleFor(common::product::kName));
    });
    procedure.step(132, [&] {
        m_fileList->setColumnCount(1);
        m_fileList->setHeaderLabels({filelist::kColumnHeader});
    });
    procedure.step(134, [&] {
        const double pixelsPerTwip = logicalDpiX() / 96.0 / 15.0;
        m_fileList->setColumnWidth(0, qRound(kListColumnWidthTwips * pixelsPerTwip));
    });
    procedure.step(136, [&] {
        m_outputFolderEdit->setText(
            common::settings::read(common::settings::kOutputFolder, common::apppaths::desktopFolder()));
    });
    // Selecting "save to this folder" stores the pair as the buttons stand, which would
    // overwrite the stored choice for "beside the original" before it is restored; keep it
    // as the user left it.
    std::optional<QString> storedBesideOriginal;
    procedure.step(138, [&] {
        try {
            storedBesideOriginal = common::settings::read(common::settings::kSaveBesideOriginal, 0);
        } catch (const common::Failure &) {
            // Read again, and reported, where the second option is restored.
        }
        restoreOption(m_saveToFolderOption,
                      common::settings::toBoolean(common::settings::read(common::settings::kSaveToFolder, 1)),
                      &MainWindow::saveToFolderClicked, this);
    });
    procedure.step(140, [&] {
        const QString text = storedBesideOriginal ? *storedBesideOriginal
                                                  : common::settings::read(common::settings::kSaveBesideOriginal, 0);
        restoreOption(m_saveBesideOriginalOption, common::settings::toBoolean(text),
                      &MainWindow::saveBesideOriginalClicked, this);
    });
    if (procedure.test(142, [&] { return m_saveToFolderOption->isChecked(); }))
        procedure.step(144, [&] { m_outputFolderFrame->setEnabled(true); });
    else
        procedure.step(146, [&] { m_outputFolderFrame->setEnabled(false); });
    procedure.step(148, [&] { engine::checkOfficeInstalled(this, office()); });
}

void MainWindow::saveToFolderClicked()
{
    storeChoice(this, common::settings::kSaveToFolder, common::settings::toText(m_saveToFolderOption->isChecked()));
    storeChoice(this, common::settings::kSaveBesideOriginal,
                common::settings::toText(m_saveBesideOriginalOption->isChecked()));
    m_outputFolderFrame->setEnabled(m_saveToFolderOption->isChecked());
}

void MainWindow::saveBesideOriginalClicked()
{
    saveToFolderClicked();
}

void MainWindow::outputFolderEdited()
{
    storeChoice(this, common::settings::kOutputFolder, m_outputFolderEdit->text());
}

void MainWindow::browseForOutputFolder()
{
    common::Procedure procedure(QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton3_Click "), this);
    QString chosen;
    procedure.step(100, [&] {
        chosen = folderwalk::browseForFolder(this, kFolderPrompt,
                                             common::settings::read(common::settings::kLastFolderDot, QString()));
    });
    if (procedure.test(102, [&] { return chosen.isEmpty(); }))
        return;
    procedure.step(104, [&] { common::settings::write(common::settings::kLastFolderDot, chosen); });
    if (procedure.test(104, [&] { return !chosen.endsWith(common::paths::nativeSeparator()); }))
        procedure.step(106, [&] { m_outputFolderEdit->setText(chosen + common::paths::nativeSeparator()); });
    else
        procedure.step(108, [&] { m_outputFolderEdit->setText(chosen); });
}

} // namespace mainwindow

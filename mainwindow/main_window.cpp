#include "mainwindow/main_window.h"

#include "common/shell.h"
#include "engine/office_bridge.h"
#include "filelist/file_list.h"
#include "filelist/file_list_view.h"
#include "mainwindow/desktop_seams.h"
#include "mainwindow/plain_progress_bar.h"

#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

namespace mainwindow {

namespace {

const QString kProgressIdleText = QStringLiteral("Progress Bar");

// The design is measured in twips: 15 to a pixel at 96 dpi.
class TwipScale
{
public:
    explicit TwipScale(const QWidget *window)
    {
        const QScreen *screen = window->screen();
        m_factor = (screen ? screen->logicalDotsPerInch() / 96.0 : 1.0) / 15.0;
    }

    int operator()(int twips) const { return qRound(twips * m_factor); }

    QRect rect(int left, int top, int width, int height) const
    {
        return {(*this)(left), (*this)(top), (*this)(width), (*this)(height)};
    }

private:
    double m_factor = 1.0 / 15.0;
};

QFont arialBold(qreal points)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// The text colour goes with the background: a dark desktop scheme's light text would
// vanish on white.
void paintWhite(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

template<class Widget>
Widget *place(Widget *widget, const char *name, const QRect &geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

// An X window can be destroyed from outside (a window manager's "destroy", xdotool
// windowclose) without the close request that the close button sends: the window is gone,
// and the program ends as when it is closed, with its office.
class WindowDestroyedWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit WindowDestroyedWatch(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != QByteArrayLiteral("xcb_generic_event_t"))
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) != XCB_DESTROY_NOTIFY)
            return false;
        const QWindow *handle = m_window->windowHandle();
        if (handle && handle->handle()
            && static_cast<const xcb_destroy_notify_event_t *>(message)->window == xcb_window_t(handle->winId()))
            common::shell().endProgram();
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

MainWindow::MainWindow(std::shared_ptr<engine::OfficeBridge> office, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                  | Qt::WindowCloseButtonHint)
    , m_office(std::move(office))
{
    installDesktopSeams();
    setObjectName(QStringLiteral("Form1"));
    createControls();
    connectHandlers();
    setupFileListBehaviour();
    setupHoverEffects();
    setupKeyboardAccess();
    new WindowDestroyedWatch(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::createControls()
{
    const TwipScale twips(this);
    setFixedSize(twips(8040), twips(6690));
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    setFont(arialBold(9));
    paintWhite(this);

    m_fileList = place(new filelist::FileListView(this), "ListView1", twips.rect(120, 120, 7800, 2535));
    m_fileList->setColumnCount(0);
    m_fileList->setRootIsDecorated(false);
    m_fileList->setSortingEnabled(false);
    m_fileList->setHeaderHidden(false);
    m_fileList->setFont(arialBold(9));
    m_fileList->setToolTip(filelist::kListToolTip);

    m_progressBar = place(new PlainProgressBar(this), "ProgressBar1", twips.rect(120, 6160, 7800, 405));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setFormat(kProgressIdleText);
    m_progressBar->setTextVisible(true);
    m_progressBar->setAlignment(Qt::AlignCenter);

    const QFont buttonFont = arialBold(11.25);
    auto button = [&](const char *name, const QString &text, const QRect &geometry, QWidget *owner) {
        auto *b = place(new QPushButton(text, owner), name, geometry);
        b->setFont(buttonFont);
        return b;
    };
    m_addFilesButton =
        button("PushButton1", QStringLiteral("Add Writer File(s)"), twips.rect(120, 2750, 3840, 405), this);
    m_addFolderButton =
        button("PushButton4", QStringLiteral("Add All Writer Files In Folder"), twips.rect(4080, 2750, 3840, 405), this);
    m_exportButton =
        button("PushButton2", QStringLiteral("Start Exporting To PDF"), twips.rect(120, 5640, 7800, 405), this);
    m_clearListButton = button("PushButton8", QStringLiteral("Clear List"), twips.rect(120, 3260, 3840, 405), this);
    m_samplesButton =
        button("PushButton9", QStringLiteral("Load Sample/Example Files"), twips.rect(4080, 3260, 3840, 405), this);

    m_saveOptionGroup =
        place(new QGroupBox(QStringLiteral("Save Option"), this), "Frame3", twips.rect(120, 3710, 7800, 1815));
    paintWhite(m_saveOptionGroup);
    m_saveToFolderOption =
        place(new QRadioButton(QStringLiteral("Save results to this folder:"), m_saveOptionGroup), "Option1",
              twips.rect(240, 300, 3615, 255));
    paintWhite(m_saveToFolderOption);
    m_saveToFolderOption->setChecked(true);
    m_outputFolderFrame = place(new QFrame(m_saveOptionGroup), "Frame4", twips.rect(480, 510, 6840, 810));
    m_outputFolderFrame->setFrameShape(QFrame::StyledPanel);
    paintWhite(m_outputFolderFrame);
    m_outputFolderEdit = place(new QLineEdit(m_outputFolderFrame), "Text1", twips.rect(240, 300, 5670, 345));
    m_browseButton = button("PushButton3", QStringLiteral("..."), twips.rect(6000, 300, 600, 345), m_outputFolderFrame);
    m_saveBesideOriginalOption =
        place(new QRadioButton(QStringLiteral("Save results in folder of original file"), m_saveOptionGroup), "Option2",
              twips.rect(240, 1410, 3615, 255));
    paintWhite(m_saveBesideOriginalOption);
    // The group box draws a light fill of its own; a filled band behind each option's
    // label would stand out against it, so the options show the frame through.
    m_saveToFolderOption->setAutoFillBackground(false);
    m_saveBesideOriginalOption->setAutoFillBackground(false);

    // Tab goes the way the eye reads the window: top to bottom, left to right. The
    // progress bar takes no focus.
    const QList<QWidget *> readingOrder{m_fileList,         m_addFilesButton,   m_addFolderButton,
                                        m_clearListButton,  m_samplesButton,    m_saveToFolderOption,
                                        m_outputFolderEdit, m_browseButton,     m_saveBesideOriginalOption,
                                        m_exportButton};
    for (qsizetype i = 1; i < readingOrder.size(); ++i)
        QWidget::setTabOrder(readingOrder.at(i - 1), readingOrder.at(i));
}

void MainWindow::connectHandlers()
{
    connect(m_addFilesButton, &QPushButton::clicked, this, &MainWindow::addFiles);
    connect(m_exportButton, &QPushButton::clicked, this, &MainWindow::startExport);
    connect(m_browseButton, &QPushButton::clicked, this, &MainWindow::browseForOutputFolder);
    connect(m_addFolderButton, &QPushButton::clicked, this, &MainWindow::addFolder);
    connect(m_clearListButton, &QPushButton::clicked, this, &MainWindow::clearList);
    connect(m_samplesButton, &QPushButton::clicked, this, &MainWindow::loadSamples);
    // A user's click; start-up calls the handlers itself when it selects a button.
    connect(m_saveToFolderOption, &QRadioButton::clicked, this, &MainWindow::saveToFolderClicked);
    connect(m_saveBesideOriginalOption, &QRadioButton::clicked, this, &MainWindow::saveBesideOriginalClicked);
    connect(m_outputFolderEdit, &QLineEdit::textChanged, this, &MainWindow::outputFolderEdited);
}

void MainWindow::setMousePointer(int pointer)
{
    // The run sets the hourglass for every document: once shown, it stays without work.
    if (pointer == m_mousePointer && m_mousePointerShown)
        return;
    m_mousePointer = pointer;
    applyMousePointer();
    m_mousePointerShown = true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing ends the program at once, also in the middle of a run.
    event->accept();
    common::shell().endProgram();
}

} // namespace mainwindow

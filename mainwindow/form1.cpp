#include "mainwindow/form1.h"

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
            shell().endProgram();
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

Form1::Form1(std::shared_ptr<office::OfficeBridge> office, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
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

Form1::~Form1() = default;

void Form1::createControls()
{
    const TwipScale twips(this);
    setFixedSize(twips(8040), twips(6690));
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    setFont(arialBold(9));
    paintWhite(this);

    ListView1 = place(new filelist::FileListView(this), "ListView1", twips.rect(120, 120, 7800, 2535));
    ListView1->setColumnCount(0);
    ListView1->setRootIsDecorated(false);
    ListView1->setSortingEnabled(false);
    ListView1->setHeaderHidden(false);
    ListView1->setFont(arialBold(9));
    ListView1->setToolTip(filelist::kListToolTip);

    ProgressBar1 = place(new PlainProgressBar(this), "ProgressBar1", twips.rect(120, 6160, 7800, 405));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setFormat(kProgressIdleText);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);

    const QFont buttonFont = arialBold(11.25);
    auto button = [&](const char *name, const QString &text, const QRect &geometry, QWidget *owner) {
        auto *b = place(new QPushButton(text, owner), name, geometry);
        b->setFont(buttonFont);
        return b;
    };
    PushButton1 = button("PushButton1", QStringLiteral("Add Writer File(s)"), twips.rect(120, 2750, 3840, 405), this);
    PushButton4 = button("PushButton4", QStringLiteral("Add All Writer Files In Folder"), twips.rect(4080, 2750, 3840, 405), this);
    PushButton2 = button("PushButton2", QStringLiteral("Start Exporting To PDF"), twips.rect(120, 5640, 7800, 405), this);
    PushButton8 = button("PushButton8", QStringLiteral("Clear List"), twips.rect(120, 3260, 3840, 405), this);
    PushButton9 = button("PushButton9", QStringLiteral("Load Sample/Example Files"), twips.rect(4080, 3260, 3840, 405), this);

    Frame3 = place(new QGroupBox(QStringLiteral("Save Option"), this), "Frame3", twips.rect(120, 3710, 7800, 1815));
    paintWhite(Frame3);
    Option1 = place(new QRadioButton(QStringLiteral("Save results to this folder:"), Frame3), "Option1",
                    twips.rect(240, 300, 3615, 255));
    paintWhite(Option1);
    Option1->setChecked(true);
    Frame4 = place(new QFrame(Frame3), "Frame4", twips.rect(480, 510, 6840, 810));
    Frame4->setFrameShape(QFrame::StyledPanel);
    paintWhite(Frame4);
    Text1 = place(new QLineEdit(Frame4), "Text1", twips.rect(240, 300, 5670, 345));
    PushButton3 = button("PushButton3", QStringLiteral("..."), twips.rect(6000, 300, 600, 345), Frame4);
    Option2 = place(new QRadioButton(QStringLiteral("Save results in folder of original file"), Frame3),
                    "Option2", twips.rect(240, 1410, 3615, 255));
    paintWhite(Option2);
    // The group box draws a light fill of its own; a filled band behind each option's
    // label would stand out against it, so the options show the frame through.
    Option1->setAutoFillBackground(false);
    Option2->setAutoFillBackground(false);

    // Tab goes the way the eye reads the window: top to bottom, left to right. The
    // progress bar takes no focus.
    const QList<QWidget *> readingOrder{ListView1, PushButton1, PushButton4, PushButton8, PushButton9,
                                        Option1,   Text1,       PushButton3, Option2,     PushButton2};
    for (qsizetype i = 1; i < readingOrder.size(); ++i)
        QWidget::setTabOrder(readingOrder.at(i - 1), readingOrder.at(i));
}

void Form1::connectHandlers()
{
    connect(PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(PushButton4, &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(PushButton8, &QPushButton::clicked, this, &Form1::PushButton8_Click);
    connect(PushButton9, &QPushButton::clicked, this, &Form1::PushButton9_Click);
    // A user's click; start-up calls the handlers itself when it selects a button.
    connect(Option1, &QRadioButton::clicked, this, &Form1::Option1_Click);
    connect(Option2, &QRadioButton::clicked, this, &Form1::Option2_Click);
    connect(Text1, &QLineEdit::textChanged, this, &Form1::Text1_Change);
}

void Form1::setMousePointer(int pointer)
{
    m_mousePointer = pointer;
    applyMousePointer();
}

void Form1::closeEvent(QCloseEvent *event)
{
    // Closing ends the program at once, also in the middle of a run.
    event->accept();
    shell().endProgram();
}

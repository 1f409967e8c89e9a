/*
 * Shows a frameless splash with the program's icon, its name in a larger bold font and a line
 * saying the office is starting, centred on its screen. The constructor builds the layout, sizes
 * the widget and registers it as an event filter on the whole application. From then on, the first
 * top-level window of the program to be shown hides the splash. The destructor removes the filter
 * again.
 */
#include "mainwindow/start_splash.h"

#include "common/product.h"
#include "mainwindow/start_up.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace mainwindow {

const QString StartSplash::kStartingText = QStringLiteral("Starting LibreOffice…");

namespace {
constexpr int kIconSize = 64;
}

StartSplash::StartSplash()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("StartSplash"));
    setWindowTitle(common::product::kName);
    setWindowIcon(mainwindow::applicationIcon());
    // Showing the splash must not take the focus from whatever the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Drawn from the palette, so that it reads in a light and in a dark scheme alike.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setForegroundRole(QPalette::Text);

    auto *icon = new QLabel(this);
    icon->setPixmap(mainwindow::applicationIcon().pixmap(kIconSize, kIconSize));
    auto *name = new QLabel(common::product::kName, this);
    QFont nameFont = name->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    name->setFont(nameFont);
    auto *starting = new QLabel(kStartingText, this);
    starting->setObjectName(QStringLiteral("StartingText"));
    for (QLabel *label : {name, starting})
        label->setForegroundRole(QPalette::Text);

    auto *texts = new QVBoxLayout;
    texts->addStretch();
    texts->addWidget(name);
    texts->addWidget(starting);
    texts->addStretch();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 20, 32, 20);
    layout->setSpacing(18);
    layout->addWidget(icon);
    layout->addLayout(texts);

    // The size must be final before centring, or rect() would be stale; a 300×100 splash has
    // rect().center() (149,49), so on an area centred at (960,540) it moves to (811,491).
    adjustSize();
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    // An application-wide filter sees the Show event of every object, not only of this widget.
    qApp->installEventFilter(this);
}

StartSplash::~StartSplash()
{
    qApp->removeEventFilter(this);
}

bool StartSplash::eventFilter(QObject *watched, QEvent *event)
{
    // Only another top-level window counts: the splash's own Show event and child widgets being
    // shown pass through.
    if (event->type() == QEvent::Show && watched != this && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->isWindow())
        hide();
    // Returning false lets every event reach its target unchanged.
    return false;
}

} // namespace mainwindow

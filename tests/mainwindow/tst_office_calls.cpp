#include "common/app_paths.h"
#include "common/failure.h"
#include "common/product.h"
#include "filelist/file_list.h"
#include "mainwindow/main_window.h"
#include "mainwindow/responsive_office_bridge.h"
#include "mainwindow/start_up.h"
#include "support/fake_office_bridge.h"
#include "support/list_rows.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

using Delivery = QWindowSystemInterface::AsynchronousDelivery;

// Keeps one call of the fake office waiting, in the thread that makes it, until the
// window's thread lets it go.
class CallGate
{
public:
    void holdOn(FakeOfficeBridge &office, const QString &callName, int occurrence = 1)
    {
        // Another gate on the same office keeps its own call.
        office.onCall = [this, callName, occurrence, seen = 0, other = office.onCall](const QString &name) mutable {
            if (other)
                other(name);
            if (name != callName || ++seen != occurrence)
                return;
            std::unique_lock lock(m_mutex);
            m_held = true;
            // A window that cannot act during the call never opens the gate; give up then.
            m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
            m_held = false;
        };
    }

    bool isHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

// Runs checks on the window's thread while the gate holds its call, one after another,
// each until it returns true; then lets the call go. A check that is not met within the
// limit lets the call go as well, so that a failing test does not hang.
class WhileHeld
{
public:
    using Check = std::function<bool()>;

    WhileHeld(CallGate &gate, QList<Check> checks)
        : m_gate(gate)
        , m_checks(std::move(checks))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    bool allMet() const { return m_next == m_checks.size(); }

private:
    void poll()
    {
        if (!m_gate.isHeld())
            return;
        if (!m_clock.isValid())
            m_clock.start();
        while (m_next < m_checks.size() && m_checks.at(m_next)()) {
            ++m_next;
            m_clock.restart();
        }
        if (m_next < m_checks.size() && m_clock.elapsed() < 10000)
            return;
        m_timer.stop();
        m_gate.open();
    }

    CallGate &m_gate;
    QList<Check> m_checks;
    qsizetype m_next = 0;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

QPointF centreInWindow(const QWidget *widget)
{
    return QPointF(widget->mapTo(widget->window(), widget->rect().center()));
}

// A click as the window system delivers it: queued, and handled when events are processed.
void clickFromWindowSystem(QWidget *widget)
{
    QWindow *window = widget->window()->windowHandle();
    const QPointF local = centreInWindow(widget);
    const QPointF global = QPointF(widget->window()->mapToGlobal(local.toPoint()));
    QWindowSystemInterface::handleMouseEvent<Delivery>(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                       QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<Delivery>(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                       QEvent::MouseButtonRelease);
}

// A mouse button or a move as the window system delivers it, at the centre of a list row.
void mouseOnRowFromWindowSystem(QTreeWidget *list, int row, QEvent::Type type)
{
    QWidget *viewport = list->viewport();
    const QPoint inViewport = list->visualItemRect(list->topLevelItem(row)).center();
    const QPointF local(viewport->mapTo(viewport->window(), inViewport));
    const QPointF global(viewport->mapToGlobal(inViewport));
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QWindowSystemInterface::handleMouseEvent<Delivery>(viewport->window()->windowHandle(), local, global, buttons,
                                                       button, type);
}

// A key as the window system delivers it to the focused control.
void keyFromWindowSystem(QWidget *window, Qt::Key key)
{
    QWindowSystemInterface::handleKeyEvent<Delivery>(window->windowHandle(), QEvent::KeyPress, key, Qt::NoModifier);
    QWindowSystemInterface::handleKeyEvent<Delivery>(window->windowHandle(), QEvent::KeyRelease, key, Qt::NoModifier);
}

} // namespace

// The window while the office works on a document: painted, deaf to input until the run
// takes input again, and closable.
class TestOfficeCalls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void repaintIsServedDuringACall();
    void clickDuringACallWaitsForTheRunsNextPass();
    void closeDuringACallEndsTheProgram();
    void enterDuringACallOpensNoDialogInsideALaterCall();
    void releaseDuringACallEndsTheRowDrag_data();
    void releaseDuringACallEndsTheRowDrag();
    void failuresAndResultsComeThrough();

private:
    std::unique_ptr<mainwindow::MainWindow> shownWindow();
    QString addDocument(const QString &name);

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::shared_ptr<FakeOfficeBridge> m_office;
    CallGate *m_gate = nullptr;
};

void TestOfficeCalls::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestOfficeCalls::init()
{
    QSettings(QSettings::NativeFormat, QSettings::UserScope, common::product::kOrganisation, common::product::kName)
        .clear();
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("app/Samples")));
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("docs")));
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("out")));
    common::apppaths::setApplicationFolder(m_root->filePath(QStringLiteral("app")));
    mainwindow::setNumberDraw([] { return 1; });
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_office = std::make_shared<FakeOfficeBridge>();
}

void TestOfficeCalls::cleanup()
{
    m_prompts.reset();
    mainwindow::setNumberDraw({});
    common::apppaths::setApplicationFolder({});
    QSettings(QSettings::NativeFormat, QSettings::UserScope, common::product::kOrganisation, common::product::kName)
        .clear();
}

std::unique_ptr<mainwindow::MainWindow> TestOfficeCalls::shownWindow()
{
    auto form =
        std::make_unique<mainwindow::MainWindow>(std::make_shared<mainwindow::ResponsiveOfficeBridge>(m_office));
    form->load();
    form->outputFolderEdit()->setText(m_root->filePath(QStringLiteral("out")) + QLatin1Char('/'));
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return nullptr;
    return form;
}

QString TestOfficeCalls::addDocument(const QString &name)
{
    return m_root->filePath(QStringLiteral("docs/") + name);
}

void TestOfficeCalls::repaintIsServedDuringACall()
{
    const auto form = shownWindow();
    QVERIFY(form);
    filelist::addEntry(form->fileList(), addDocument(QStringLiteral("long.odt")));
    PaintCounter counter(form->progressBar());

    CallGate gate;
    gate.holdOn(*m_office, QStringLiteral("exportPdf"));
    int paintsAtRequest = 0;
    WhileHeld duringExport(gate, {
        [&] {
            paintsAtRequest = counter.paints;
            form->progressBar()->update();
            return true;
        },
        [&] { return counter.paints > paintsAtRequest; },
    });
    form->startExport();
    QVERIFY2(duringExport.allMet(), "the progress bar was not painted while the office worked");
    QCOMPARE(m_prompts->messageTexts(), QStringList{QStringLiteral("Done.")});
}

// Input during a call is taken where the run takes input anyway: at its pass through the
// event loop before the next document. So a click on "Save results in folder of original
// file" during the first document's export applies from the second document on.
void TestOfficeCalls::clickDuringACallWaitsForTheRunsNextPass()
{
    const auto form = shownWindow();
    QVERIFY(form);
    QVERIFY(form->saveToFolderOption()->isChecked());
    filelist::addEntry(form->fileList(), addDocument(QStringLiteral("first.odt")));
    filelist::addEntry(form->fileList(), addDocument(QStringLiteral("second.odt")));

    CallGate gate;
    gate.holdOn(*m_office, QStringLiteral("exportPdf"));
    bool checkedDuringCall = true;
    WhileHeld duringFirstExport(gate, {
        [&] {
            clickFromWindowSystem(form->saveBesideOriginalOption());
            return true;
        },
        [&] {
            // Handled by the window system layer, and kept back from the window.
            if (QWindowSystemInterface::windowSystemEventsQueued() > 0)
                return false;
            checkedDuringCall = form->saveBesideOriginalOption()->isChecked();
            return true;
        },
    });
    form->startExport();
    QVERIFY(duringFirstExport.allMet());
    QVERIFY2(!checkedDuringCall, "the click was handled in the middle of the office call");
    QVERIFY(form->saveBesideOriginalOption()->isChecked());
    QVERIFY(QFile::exists(m_root->filePath(QStringLiteral("out/first.pdf"))));
    QVERIFY(QFile::exists(m_root->filePath(QStringLiteral("docs/second.pdf"))));
    QVERIFY(!QFile::exists(m_root->filePath(QStringLiteral("out/second.pdf"))));
}

void TestOfficeCalls::closeDuringACallEndsTheProgram()
{
    const auto form = shownWindow();
    QVERIFY(form);
    filelist::addEntry(form->fileList(), addDocument(QStringLiteral("long.odt")));

    CallGate gate;
    gate.holdOn(*m_office, QStringLiteral("exportPdf"));
    WhileHeld duringExport(gate, {
        [&] {
            QWindowSystemInterface::handleCloseEvent<Delivery>(form->windowHandle());
            return true;
        },
        [&] { return m_prompts->endProgramRequests == 1; },
    });
    form->startExport();
    QVERIFY2(duringExport.allMet(), "closing the window during the call did not end the program");
}

// Enter on a focused button, held during the first document's export, presses the button
// where the run takes input: its dialog is answered before the second document is loaded,
// never while the office loads it.
void TestOfficeCalls::enterDuringACallOpensNoDialogInsideALaterCall()
{
    const auto form = shownWindow();
    QVERIFY(form);
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->browseButton()->setFocus();
    filelist::addEntry(form->fileList(), addDocument(QStringLiteral("first.odt")));
    filelist::addEntry(form->fileList(), addDocument(QStringLiteral("second.odt")));
    const auto folderAsked = [&] {
        return std::any_of(m_prompts->shown.cbegin(), m_prompts->shown.cend(),
                           [](const ScriptedPrompts::Shown &shown) { return shown.kind == QLatin1String("folder"); });
    };

    CallGate firstExport;
    firstExport.holdOn(*m_office, QStringLiteral("exportPdf"), 1);
    CallGate secondDocument;
    secondDocument.holdOn(*m_office, QStringLiteral("loadDocument"), 2);
    WhileHeld duringFirstExport(firstExport, {[&] {
        keyFromWindowSystem(form.get(), Qt::Key_Return);
        return true;
    }});
    bool askedBeforeTheCall = false;
    WhileHeld duringSecondDocument(secondDocument, {
        [&] {
            askedBeforeTheCall = folderAsked();
            return true;
        },
        // A click still on its way would come now, inside the call.
        [&] { return folderAsked(); },
    });
    form->startExport();

    QVERIFY(duringFirstExport.allMet());
    QVERIFY2(duringSecondDocument.allMet(), "Enter never pressed the button");
    QVERIFY2(askedBeforeTheCall, "the folder browser was opened inside the office call");
    QVERIFY(!form->browseButton()->isDown());
}

// A press on a row begins the window's row drag, and its release ends it, also when the
// release (or the whole click) came while the office worked: a later move with no button
// down leaves the rows where they are.
void TestOfficeCalls::releaseDuringACallEndsTheRowDrag_data()
{
    QTest::addColumn<bool>("pressDuringTheCall");
    QTest::newRow("press before the call") << false;
    QTest::newRow("press during the call") << true;
}

void TestOfficeCalls::releaseDuringACallEndsTheRowDrag()
{
    QFETCH(bool, pressDuringTheCall);
    const auto form = shownWindow();
    QVERIFY(form);
    const QStringList rows{addDocument(QStringLiteral("first.odt")), addDocument(QStringLiteral("second.odt"))};
    for (const QString &row : rows)
        filelist::addEntry(form->fileList(), row);
    if (!pressDuringTheCall) {
        mouseOnRowFromWindowSystem(form->fileList(), 0, QEvent::MouseButtonPress);
        QCoreApplication::processEvents();
    }

    CallGate gate;
    gate.holdOn(*m_office, QStringLiteral("exportPdf"));
    WhileHeld duringFirstExport(gate, {[&] {
        if (pressDuringTheCall)
            mouseOnRowFromWindowSystem(form->fileList(), 0, QEvent::MouseButtonPress);
        mouseOnRowFromWindowSystem(form->fileList(), 0, QEvent::MouseButtonRelease);
        return true;
    }});
    form->startExport();
    QVERIFY(duringFirstExport.allMet());
    QCOMPARE(m_prompts->messageTexts().last(), QStringLiteral("Done."));

    mouseOnRowFromWindowSystem(form->fileList(), 1, QEvent::MouseMove);
    QTRY_COMPARE(QWindowSystemInterface::windowSystemEventsQueued(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(rowTexts(form->fileList()), rows);
}

// What the office answers, and how it fails, reach the run unchanged.
void TestOfficeCalls::failuresAndResultsComeThrough()
{
    m_office->failAt(QStringLiteral("getFrame"), 1, QStringLiteral("The frame is gone"));
    m_office->returnEmptyAt(QStringLiteral("createInstance"), 1);
    m_office->exportResults = {{false, QStringLiteral("refused")}};
    m_office->failAt(QStringLiteral("closeDocument"), 1, QStringLiteral("not closed"), 7);
    mainwindow::ResponsiveOfficeBridge bridge(m_office);

    QVERIFY(!bridge.createInstance(bridge.createServiceManager(), QStringLiteral("com.sun.star.frame.Desktop")));
    const auto document = bridge.loadDocument(
        bridge.createInstance(bridge.createServiceManager(), QStringLiteral("com.sun.star.frame.Desktop")),
        QStringLiteral("/a.odt"));
    QVERIFY(document);
    try {
        bridge.getFrame(bridge.getCurrentController(document));
        QFAIL("no failure came through");
    } catch (const common::Failure &failure) {
        QCOMPARE(failure.description(), QStringLiteral("The frame is gone"));
    }
    const engine::ExportResult result = bridge.exportPdf(document, {QStringLiteral("/a.pdf"), {}, true});
    QVERIFY(!result.success);
    QCOMPARE(result.detail, QStringLiteral("refused"));
    QCOMPARE(result.close, engine::ExportResult::Close::Failed);
    QCOMPARE(result.closeFailure, QStringLiteral("not closed"));
    QCOMPARE(result.closeFailureNumber, 7);
    bridge.closeDocument(document);
    QCOMPARE(m_office->callNames().last(), QStringLiteral("closeDocument"));
}

QTEST_MAIN(TestOfficeCalls)
#include "tst_office_calls.moc"

// Shows the main window as the program starts it, with an office in memory, so that its
// look can be checked on a display without a working office: skinned or plain, empty or
// with the samples loaded. Not run by CTest.
//
// window_preview SUPPORT_FOLDER [plain] [samples] [busy]

#include "common/app_paths.h"
#include "common/product.h"
#include "mainwindow/main_window.h"
#include "support/fake_office_bridge.h"
#include "support/scripted_prompts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2)
        return 2;

    QTemporaryDir plainFolder;
    QString supportFolder = arguments.at(1);
    if (arguments.contains(QLatin1String("plain"))) {
        // Everything but the skin.
        QDir(plainFolder.path()).mkpath(QStringLiteral("Samples"));
        QFile::copy(supportFolder + QStringLiteral("/HAND-M.CUR"), plainFolder.filePath(QStringLiteral("HAND-M.CUR")));
        for (const QString &name : QDir(supportFolder + QStringLiteral("/Samples")).entryList(QDir::Files))
            QFile::copy(supportFolder + QStringLiteral("/Samples/") + name,
                        plainFolder.filePath(QStringLiteral("Samples/") + name));
        supportFolder = plainFolder.path();
    }
    common::apppaths::setApplicationFolder(supportFolder);

    ScriptedPrompts prompts;
    mainwindow::MainWindow window(std::make_shared<FakeOfficeBridge>());
    window.load();
    if (arguments.contains(QLatin1String("samples")))
        window.loadSamples();
    window.show();
    if (arguments.contains(QLatin1String("busy")))
        window.setMousePointer(mainwindow::MainWindow::PointerHourglass);
    return app.exec();
}

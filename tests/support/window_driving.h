#pragma once

// What the drivers preloaded into the program (LD_PRELOAD) to work its window share: clicks,
// answers to its message boxes, and their own start once the program's QApplication runs.

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QRadioButton>
#include <QWidget>

#include <cstdlib>

namespace windowdriving {

// The program's main window once it is shown; none before.
inline QWidget *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("Form1") && widget->isVisible())
            return widget;
    return nullptr;
}

// "Save results to this folder:", with the folder typed in.
inline void chooseOutputFolder(QWidget *form, const QString &folder)
{
    form->findChild<QRadioButton *>(QStringLiteral("Option1"))->click();
    form->findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(folder + QLatin1Char('/'));
}

// Clicks from a fresh event, so that a handler that runs long (the export) or opens a
// message box does not hold up the caller.
inline void clickLater(QAbstractButton *button)
{
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

// Answers the message box on screen, each once: a question No, a message OK. Returns whether
// one shows; newText gets the text of one not answered before, and stays null otherwise.
inline bool answerMessageBox(QList<QPointer<QMessageBox>> &answered, QString &newText)
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return false;
    if (answered.contains(box))
        return true;
    answered.append(box);
    newText = box->text();
    QAbstractButton *answer = box->button(QMessageBox::No);
    if (!answer)
        answer = box->button(QMessageBox::Ok);
    if (!answer && !box->buttons().isEmpty())
        answer = box->buttons().constFirst();
    if (answer)
        clickLater(answer);
    return true;
}

// Makes the driver, a QObject given its parent, once the program's QApplication runs; the
// program may make a short-lived QCoreApplication to read its arguments first.
template <class Driver>
void start()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { new Driver(QCoreApplication::instance()); }, Qt::QueuedConnection);
}

// The office that the program starts must not get the driver as well.
[[maybe_unused]] static const int kPreloadCleared = ::unsetenv("LD_PRELOAD");

} // namespace windowdriving

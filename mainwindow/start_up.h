#pragma once

#include <QCursor>
#include <QIcon>
#include <QString>

#include <functional>

// Pieces of the main window's start-up that stand on their own.
namespace mainwindow {

// Draws a whole number from 1 to 100. The home page opens when it draws 7.
using NumberDraw = std::function<int()>;
// Tests fix the draw; an empty function restores the random one.
void setNumberDraw(NumberDraw draw);
void openHomePageByChance();

// The title of message boxes: the product name cut at its last blank until it fits in
// 40 characters; a name without a blank is kept whole.
QString applicationTitleFor(const QString &productName);

// Reads a Windows cursor file with its hot spot; throws Failure when it cannot be read.
QCursor loadCursorFile(const QString &path);

// The window icon, drawn at the sizes the desktop asks for.
QIcon applicationIcon();

} // namespace mainwindow

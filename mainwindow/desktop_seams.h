#pragma once

namespace mainwindow {

// Makes Qt's standard dialogs and the desktop's address opener the program's prompts and
// shell. Tests that install their own replacements keep them.
void installDesktopSeams();

} // namespace mainwindow

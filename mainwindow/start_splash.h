#pragma once

#include <QWidget>

namespace mainwindow {

// What the user sees from the program's first moment until the main window shows: the
// icon, the name and word that the office is being started, which takes seconds. It
// steps aside as soon as any other window of the program shows (the main window, or a
// message at start-up such as the one about a missing office).
class StartSplash : public QWidget
{
public:
    StartSplash();
    ~StartSplash() override;

    static const QString kStartingText;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace mainwindow

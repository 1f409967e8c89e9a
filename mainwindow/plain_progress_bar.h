#pragma once

#include <QProgressBar>

namespace mainwindow {

// A progress bar that shows its text as it is. QProgressBar reads "%p", "%v" and "%m" in
// its format as the percentage, value and maximum, so a document named "50%more.odt"
// would show as "50100ore.odt"; this program never asks for those numbers in its texts.
class PlainProgressBar : public QProgressBar
{
public:
    using QProgressBar::QProgressBar;

    QString text() const override { return format(); }
    // The text as drawn. One too long for the bar loses its middle, so that its start
    // ("Processing: ") and the end of the document's name stay in sight; centred and
    // clipped, it would lose both ends instead.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace mainwindow

#include "mainwindow/plain_progress_bar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <algorithm>

namespace mainwindow {

namespace {
// Room kept free at each side of the text, clear of the bar's frame.
constexpr int kTextMargin = 6;
} // namespace

QString PlainProgressBar::shownText() const
{
    // The styles centre the text over the whole bar and clip what does not fit.
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(0, contentsRect().width() - 2 * kTextMargin));
}

void PlainProgressBar::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.text = shownText();
    painter.drawControl(QStyle::CE_ProgressBar, option);
}

} // namespace mainwindow

/*
 * Gathers the start-up helpers: a chance of opening the home page, the title cut from the product
 * name, cursor loading and the window icon. The chance rests on one function-local NumberDraw,
 * which setNumberDraw replaces and drawNumber consults before falling back to the global
 * generator. loadCursorFile reads the file twice, once as raw bytes for the hot spot and once
 * through the image reader for the picture. applicationIcon paints the same vector picture at each
 * of six sizes.
 */
#include "mainwindow/start_up.h"

#include "common/failure.h"
#include "common/product.h"
#include "common/shell.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRandomGenerator>
#include <QUrl>
#include <QtEndian>

namespace mainwindow {

namespace {

constexpr int kHomePageNumber = 7;
constexpr int kTitleLimit = 40;

NumberDraw &numberDraw()
{
    // Built on first use and empty until setNumberDraw stores a function.
    static NumberDraw draw;
    return draw;
}

int drawNumber()
{
    if (numberDraw())
        return numberDraw()();
    // The upper bound is exclusive, so this yields 1 to 100 and 7 comes up once in a hundred draws
    // on average.
    return QRandomGenerator::global()->bounded(1, 101);
}

// A .cur file keeps the hot spot where an .ico keeps planes and bit count, in the first
// directory entry; the image reader does not hand it out.
QPoint cursorHotSpot(const QByteArray &file)
{
    constexpr int kEntryStart = 6;
    constexpr int kHotSpotX = kEntryStart + 4;
    constexpr int kHotSpotY = kEntryStart + 6;
    constexpr quint16 kCursorType = 2;
    // Too short a file, or a type word other than 2, gives (-1,-1), which QCursor takes as the
    // pixmap's centre.
    if (file.size() < kHotSpotY + 2 || qFromLittleEndian<quint16>(file.constData() + 2) != kCursorType)
        return {-1, -1};
    // Both coordinates are 16-bit little-endian words, read from offsets 10 and 12.
    return {qFromLittleEndian<quint16>(file.constData() + kHotSpotX),
            qFromLittleEndian<quint16>(file.constData() + kHotSpotY)};
}

QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing is laid out on a 64-unit grid; at size 16 the factor is 0.25, so the page spans
    // x 3 to 13.5.
    p.scale(size / 64.0, size / 64.0);

    // A page with a folded corner...
    QPainterPath page;
    page.moveTo(12, 4);
    page.lineTo(42, 4);
    page.lineTo(54, 16);
    page.lineTo(54, 60);
    page.lineTo(12, 60);
    page.closeSubpath();
    p.setPen(QPen(QColor(0x55, 0x5a, 0x60), 2.5));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setBrush(QColor(0xd5, 0xd9, 0xde));
    p.drawPolygon(QPolygonF({QPointF(42, 4), QPointF(42, 16), QPointF(54, 16)}));

    // ...with lines of text...
    p.setPen(QPen(QColor(0x8a, 0x90, 0x98), 3, Qt::SolidLine, Qt::RoundCap));
    for (int y : {22, 29})
        p.drawLine(QPointF(19, y), QPointF(47, y));

    // ...and the red band of the PDF it turns into.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc6, 0x28, 0x28));
    p.drawRoundedRect(QRectF(6, 36, 52, 20), 3, 3);
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(6, 36, 52, 20), Qt::AlignCenter, QStringLiteral("PDF"));
    return pixmap;
}

} // namespace

void setNumberDraw(NumberDraw draw)
{
    numberDraw() = std::move(draw);
}

void openHomePageByChance()
{
    if (drawNumber() == kHomePageNumber)
        common::shell().openUrl(QUrl(common::product::kHomePage));
}

QString applicationTitleFor(const QString &productName)
{
    QString title = productName;
    do {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            break;
        // Cutting at the blank's index drops the blank and all after it. A 50-character name whose
        // last blank sits at index 44 becomes 44 characters and is cut again.
        title.truncate(blank);
    } while (title.size() > kTitleLimit);
    return title;
}

QCursor loadCursorFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened is reported before the image reader tries it, with the system's
    // error text.
    if (!file.open(QIODevice::ReadOnly))
        throw common::Failure(QStringLiteral("The cursor file %1 cannot be opened: %2").arg(path, file.errorString()));
    const QByteArray data = file.readAll();
    file.close();

    QImageReader reader(path, "cur");
    const QImage image = reader.read();
    if (image.isNull())
        throw common::Failure(QStringLiteral("The cursor file %1 cannot be read: %2").arg(path, reader.errorString()));
    // The hot spot comes from the raw bytes because the image reader does not report it.
    const QPoint hotSpot = cursorHotSpot(data);
    return QCursor(QPixmap::fromImage(image), hotSpot.x(), hotSpot.y());
}

QIcon applicationIcon()
{
    QIcon icon;
    // QIcon picks the pixmap closest to each size it is asked for.
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(drawIcon(size));
    return icon;
}

} // namespace mainwindow

#include "mainwindow/start_up.h"

#include <QImage>
#include <QTest>

#include <cmath>

// The icon the menu shows is drawn from the SVG; the window draws its own in code. The two
// must look alike at the sizes both have.
class TestIcon : public QObject
{
    Q_OBJECT

private slots:
    void filesMatchTheWindowIcon_data();
    void filesMatchTheWindowIcon();
};

void TestIcon::filesMatchTheWindowIcon_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 32, 64, 128})
        QTest::addRow("%dpx", size) << size;
}

void TestIcon::filesMatchTheWindowIcon()
{
    QFETCH(int, size);
    const QString path = QStringLiteral(SCRIVOLT_ICON_PNG_FOLDER "/%1x%1/example.scrivolt.Scrivolt.png").arg(size);
    const QImage file = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY2(!file.isNull(), qPrintable(path));
    const QImage drawn =
        mainwindow::applicationIcon().pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(file.size(), QSize(size, size));
    QCOMPARE(drawn.size(), file.size());

    // Edges and letters are smoothed a little differently; shapes and colours must agree.
    double difference = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb a = file.pixel(x, y);
            const QRgb b = drawn.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                + std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
        }
    }
    const double mean = difference / (size * size * 4);
    QVERIFY2(mean < 4.0, qPrintable(QStringLiteral("mean difference %1 of 255").arg(mean)));
}

QTEST_MAIN(TestIcon)
#include "tst_icon.moc"

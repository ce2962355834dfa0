/*
 * Draws Sparkline::paint into a transparent 100 × 28 image and reads pixel alpha to check the
 * geometry: where the line lies, a fill below it that fades downwards, the flat line for all-zero
 * data, the faint baseline for fewer than two values, and very large values. A subclass that
 * counts paint events then checks which setter calls lead to a repaint.
 */
#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/widgets/sparkline.h"

namespace {

constexpr int kW = 100;
constexpr int kH = 28;
const QColor kColor(0x20, 0x80, 0xF0);

QImage render(const QVector<qint64>& values) {
    QImage image(kW, kH, QImage::Format_ARGB32);
    // Starts fully transparent, so alpha 0 means the painter never touched the pixel.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Sparkline::paint(painter, QSizeF(kW, kH), values, kColor);
    return image;
}

int alphaAt(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y));
}

TEST(Sparkline, LineOverGradientFillDownToTheBottom) {
    // From (0, h - 2) at value 0 to (w, 2) at the maximum.
    const QImage image = render({0, 50, 100});
    // On the line: the colour, opaque.
    EXPECT_GE(alphaAt(image, 50, 14), 200);
    // Antialiasing blends the edge, so blue is allowed a margin of 40.
    EXPECT_NEAR(QColor(image.pixel(50, 14)).blue(), kColor.blue(), 40);
    // Above the line: nothing.
    EXPECT_EQ(alphaAt(image, 20, 3), 0);
    EXPECT_EQ(alphaAt(image, 80, 3), 0);
    // Below the line: the fill, fainter towards the bottom, between 3 % and 35 % opacity.
    const int upper = alphaAt(image, 90, 8);
    const int lower = alphaAt(image, 90, 26);
    EXPECT_GT(upper, lower);
    // 0.35 × 255 ≈ 89.25 and 0.03 × 255 ≈ 7.65. The ±2 absorbs rounding.
    EXPECT_LE(upper, 0.35 * 255 + 2);
    EXPECT_GE(lower, 0.03 * 255 - 2);
    EXPECT_GT(lower, 0);
}

TEST(Sparkline, AllZeroIsAFlatLineTwoPixelsAboveTheBottom) {
    const QImage image = render({0, 0, 0, 0});
    for (int x : {5, 50, 95}) {
        SCOPED_TRACE(x);
        // The 2 px line is centred on y = h - 2.
        EXPECT_GE(alphaAt(image, x, kH - 3), 200);
        // y = 22 is four pixels above the line's centre at 26, beyond a 2 px line, and nothing is
        // drawn above it.
        EXPECT_EQ(alphaAt(image, x, kH - 6), 0);
    }
}

TEST(Sparkline, FewerThanTwoValuesDrawOnlyTheFaintBaseline) {
    for (const QVector<qint64>& values : {QVector<qint64>{}, QVector<qint64>{42}}) {
        SCOPED_TRACE(values.size());
        const QImage image = render(values);
        for (int x : {1, 50, 98}) {
            // y = 27 is the bottom row. The baseline shows, but no more strongly than the fill's
            // ceiling.
            EXPECT_GT(alphaAt(image, x, kH - 1), 30);
            EXPECT_LE(alphaAt(image, x, kH - 1), 0.35 * 255 + 2); // never the full colour
            EXPECT_EQ(alphaAt(image, x, kH - 4), 0);
        }
    }
}

TEST(Sparkline, HugeValuesStayOnTheCanvasScale) {
    // The maximum qint64 value, so the scaling is tested at the type's limit.
    const qint64 big = std::numeric_limits<qint64>::max();
    const QImage image = render({big, big});
    // Above the clamp both points lie above the canvas; the fill covers the whole height.
    EXPECT_GT(alphaAt(image, 50, kH - 2), 0);
    EXPECT_GT(alphaAt(image, 50, 1), 0);
}

class CountingSparkline : public Sparkline {
public:
    // Reset before each step, and read after events are processed.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        Sparkline::paintEvent(event);
    }
};

TEST(Sparkline, RepaintsOnlyWhenCountLastValueOrColourChange) {
    CountingSparkline chart;
    chart.resize(kW, kH);
    chart.setColor(kColor);
    chart.setValues({1, 2, 3});
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    // Flushes the first paints from showing, so the steps count only their own.
    QCoreApplication::processEvents();

    struct Step {
        const char* what;
        std::function<void()> change;
        bool repaints;
    };
    // Steps run in order, each from the state the previous one left. For example, "a middle value"
    // turns 2 into 9 with the same count and the same last value 3, so no repaint is expected.
    const Step steps[] = {
        {"same values",
         [&] {
             chart.setValues({1, 2, 3});
         },
         false},
        {"a middle value",
         [&] {
             chart.setValues({1, 9, 3});
         },
         false},
        {"the last value",
         [&] {
             chart.setValues({1, 9, 4});
         },
         true},
        {"the count",
         [&] {
             chart.setValues({0, 1, 9, 4});
         },
         true},
        {"the same colour", [&] { chart.setColor(kColor); }, false},
        {"the colour", [&] { chart.setColor(Qt::red); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        chart.paints = 0;
        step.change();
        // Delivers any pending update as a paint event before the count is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(chart.paints > 0, step.repaints);
    }
    // The values are stored even when no repaint was made: the 9 set without a repaint is still
    // there.
    EXPECT_EQ(chart.values(), (QVector<qint64>{0, 1, 9, 4}));
}

} // namespace

#include "ZRScreenCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "qt_pump.h"
#include "test_table.h"

namespace
{
// Two plain-coloured top-level windows, the red one in front.
class ScreenCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_blue.setStyleSheet("background: #0000ff;");
        m_red.setStyleSheet("background: #ff0000;");
        m_blue.setGeometry(100, 100, 300, 200);
        m_red.setGeometry(250, 150, 200, 150);
        m_blue.show();
        m_red.show();
        m_red.raise();
        ASSERT_TRUE(QT_PUMP_UNTIL(listed(m_red.winId()) && listed(m_blue.winId()) && painted()));
    }
    bool listed(WId id)
    {
        m_capture.updateWindowList();
        const auto& list = m_capture.windowList();
        return std::any_of(list.begin(), list.end(), [id](const ZRWindowEntry& e) { return e.windowID == id; });
    }
    bool painted()
    {
        const QImage screen = m_capture.newScreenshot();
        return !screen.isNull() && screen.pixelColor(120, 120) == QColor(0, 0, 255) &&
               screen.pixelColor(400, 250) == QColor(255, 0, 0);
    }
    int indexOf(WId id)
    {
        const auto& list = m_capture.windowList();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].windowID == id)
                return static_cast<int>(i);
        return -1;
    }
    ZRScreenCapture m_capture;
    QWidget m_blue, m_red;
};

TEST_F(ScreenCaptureTest, ListsWindowsFrontToBackWithTheirFields)
{
    const auto& list = m_capture.windowList();
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].windowOrder, static_cast<int>(i));
    const int red = indexOf(m_red.winId()), blue = indexOf(m_blue.winId());
    ASSERT_GE(red, 0);
    ASSERT_GE(blue, 0);
    EXPECT_LT(red, blue) << "front first";
    const ZRWindowEntry& e = list[static_cast<size_t>(blue)];
    EXPECT_EQ(e.windowSize, "300*200");
    EXPECT_EQ(e.windowOrigin, "100/100");
    EXPECT_TRUE(m_capture.nameOfWindowAtIndex(blue).endsWith(QString(" (%1)").arg(QCoreApplication::applicationPid())))
        << m_capture.nameOfWindowAtIndex(blue).toStdString();
    EXPECT_EQ(m_capture.nameOfWindowAtIndex(99999), "");

    m_blue.hide();
    ASSERT_TRUE(QT_PUMP_UNTIL(!listed(m_blue.winId())));
    m_capture.setOffscreenWindowsEnabled(true);
    m_capture.updateWindowList();
    EXPECT_GE(indexOf(m_blue.winId()), 0) << "off-screen windows listed when asked";
}

TEST_F(ScreenCaptureTest, ImagesOfOneWindowAndOfASelection)
{
    m_capture.setTightFit(true);
    const QImage blue = m_capture.newScreenshotForWindowIndex(indexOf(m_blue.winId()));
    ASSERT_EQ(blue.size(), QSize(300, 200));
    EXPECT_EQ(blue.pixelColor(10, 10), QColor(0, 0, 255));
    EXPECT_EQ(blue.pixelColor(290, 190), QColor(255, 0, 0)) << "what covers it shows, as on screen";
    const QImage both =
        m_capture.newScreenshotForWindowsSelection({indexOf(m_red.winId()), indexOf(m_blue.winId())});
    EXPECT_EQ(both.size(), QSize(350, 200));
    m_capture.setTightFit(false);
    EXPECT_EQ(m_capture.newScreenshotForWindowIndex(indexOf(m_red.winId())).size(), QSize(1024, 768));
    EXPECT_FALSE(m_capture.saveScreenAsJPGToFileURL("/tmp/x.jpg"));
    const QImage own = windowImageShot(&m_red);
    ASSERT_FALSE(own.isNull());
    EXPECT_EQ(own.pixelColor(own.width() / 2, own.height() / 2), QColor(255, 0, 0));
}

TEST(ScreenCaptureOptions, BitsAndChoices)
{
    ZRScreenCapture c;
    EXPECT_EQ(c.listOptions, 1u);
    EXPECT_EQ(c.windowOptions, 8u);
    const struct
    {
        int choice;
        quint32 options;
    } cases[] = {{0, 2}, {1, 10}, {2, 8}, {3, 12}, {4, 4}, {7, 0}, {-1, 0}};
    for (const auto& row : cases)
    {
        TABLE_ROW_TRACE(cases, row);
        c.setSingleWindowOptions(row.choice);
        EXPECT_EQ(c.windowOptions, row.options);
    }
    c.setDesktopWindowsEnabled(false);
    EXPECT_EQ(c.listOptions, 17u);
    EXPECT_FALSE(c.isDesktopWindowsEnabled());
    c.setFramingEffectsEnabled(true);
    c.setShadowsOnly(true);
    EXPECT_EQ(c.imageOptions, 5u);
    c.setTightFit(true);
    c.setTightFit(false);
    EXPECT_EQ(c.imageBounds, ZRScreenCapture::Bounds::infinite);
    std::vector<ZRWindowEntry> entries(3);
    entries[0].windowOrder = 2, entries[0].windowID = 30;
    entries[1].windowOrder = 0, entries[1].windowID = 10;
    entries[2].windowOrder = 1, entries[2].windowID = 20;
    EXPECT_EQ(ZRScreenCapture::newWindowListFromSelectedObjects(entries), (std::vector<quint64>{10, 20, 30}));
}
} // namespace

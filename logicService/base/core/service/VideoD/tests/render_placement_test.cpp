// Placement records from pixel rectangles against the window's bounds.
#include <gtest/gtest.h>

#include "RenderPlacement.h"
#include "WindowLayer.h"
#include "test_table.h"

namespace
{
struct FakeWindow
{
    double width, height;
    bool readable = true;
};

bool readBounds(void* view, double* x, double* y, double* w, double* h)
{
    auto* win = static_cast<FakeWindow*>(view);
    if (!win->readable)
        return false;
    *x = 0;
    *y = 0;
    *w = win->width;
    *h = win->height;
    return true;
}

class RenderPlacement : public ::testing::Test
{
protected:
    void SetUp() override { setNativeViewBoundsReader(readBounds); }
    void TearDown() override { setNativeViewBoundsReader(nullptr); }
};

TEST_F(RenderPlacement, FractionsOfTheWindowAndTheMirroredPreview)
{
    FakeWindow w{800, 600};
    renderInfo info;
    ASSERT_TRUE(info.fetchRenderInfo(&w, chRect(600, 450, 800, 600), 3));
    const VideoRenderParams& r = info.record();
    EXPECT_EQ(reinterpret_cast<uint64_t>(&w), r.m_ulWindow);
    EXPECT_EQ(3, r.m_lZOrder);
    EXPECT_FLOAT_EQ(0.75f, r.m_fLeft);
    EXPECT_FLOAT_EQ(0.75f, r.m_fTop);
    EXPECT_FLOAT_EQ(1.0f, r.m_fRight);
    EXPECT_FLOAT_EQ(1.0f, r.m_fBottom);
    const VideoRenderParams front = previewRecord(r, "Front Camera");
    EXPECT_FLOAT_EQ(1.0f, front.m_fLeft);
    EXPECT_FLOAT_EQ(0.75f, front.m_fRight);
    EXPECT_FLOAT_EQ(0.75f, previewRecord(r, "USB Camera").m_fLeft);
}

// A window of no size, a negative size or unreadable bounds keeps the last
// placement instead of stopping the process.
TEST_F(RenderPlacement, WindowsWithoutASizeKeepThePlacement)
{
    FakeWindow good{400, 200};
    renderInfo info;
    ASSERT_TRUE(info.fetchRenderInfo(&good, chRect(0, 0, 200, 100), 0));
    FakeWindow bad[] = {{0, 0}, {0, 300}, {-10, 200}, {100, -5}, {100, 100, false}};
    for (auto& w : bad)
    {
        TABLE_ROW_TRACE(bad, w);
        EXPECT_FALSE(info.fetchRenderInfo(&w, chRect(0, 0, 50, 50), 1));
        EXPECT_FLOAT_EQ(0.5f, info.record().m_fRight);
        EXPECT_FLOAT_EQ(0.5f, info.record().m_fBottom);
    }
    EXPECT_FALSE(info.fetchRenderInfo(nullptr, chRect(0, 0, 1, 1), 0));
}
} // namespace

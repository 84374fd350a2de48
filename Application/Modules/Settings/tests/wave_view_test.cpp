// The device page's level meter: the bars a level gives, the measured level
// shown as it is, the timed test's ticks and its one finish, a finish
// callback dropped while it runs, a restart, the play button and the strip.
#include <gtest/gtest.h>

#include <QTest>

#include "ZRWaveView.h"

TEST(WaveBars, TheLevelSetsTheBarsExtent)
{
    const QSizeF view(400, 20);
    EXPECT_TRUE(zrWaveBars(0, view).empty());
    EXPECT_TRUE(zrWaveBars(1, view).empty()); // 1/255 of 400 is under the first gap
    const std::vector<QRectF> full = zrWaveBars(255, view);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(QRectF(2, 2, 3, 16), full.front());
    EXPECT_EQ(QRectF(7, 2, 3, 16), full[1]);
    EXPECT_LE(full.back().right(), 400);
    EXPECT_EQ(80u, full.size()); // one bar every 5 points
    const std::vector<QRectF> half = zrWaveBars(127.5f, view);
    EXPECT_EQ(40u, half.size());
    // Beyond 255 the bars reach the view's edge and stop there.
    const std::vector<QRectF> over = zrWaveBars(400, view);
    EXPECT_EQ(full.size(), over.size());
    EXPECT_LE(over.back().right(), 400);
    // A negative level: the whole width.
    EXPECT_EQ(full.size(), zrWaveBars(-1, view).size());
}

TEST(WaveView, ATimedTestTicksShowsMeasuredLevelsAndFinishesOnce)
{
    ZRWaveView view;
    view.resize(400, 20);
    int asked = 0, finished = 0;
    view.disaplayWaveFormForTimer(
        15.0,
        [&asked](float* level)
        {
            ++asked;
            *level = 128;
        },
        [&finished] { ++finished; });
    EXPECT_TRUE(view.drawStart());
    for (int tick = 1; tick < 150; ++tick)
        view.refresh();
    EXPECT_EQ(0, finished);
    EXPECT_TRUE(view.drawStart());
    EXPECT_EQ(128.0f, view.sampleWidth()); // as measured, never jittered
    view.refresh();
    EXPECT_EQ(150, asked);
    EXPECT_EQ(1, finished);
    EXPECT_FALSE(view.drawStart());
    EXPECT_FALSE(view.isRunning());
}

TEST(WaveView, AFinishCallbackMayDropItselfAndARestartReplacesTheCallbacks)
{
    ZRWaveView view;
    int first = 0, second = 0;
    view.disaplayWaveFormForTimer(0.2, nullptr,
                                  [&]
                                  {
                                      ++first;
                                      view.removeFinishBlock();
                                  });
    view.refresh();
    view.refresh();
    EXPECT_EQ(1, first);

    view.disaplayWaveFormForTimer(0.3, nullptr, [&first] { ++first; });
    view.refresh();
    view.disaplayWaveFormForTimer(0.2, nullptr, [&second] { ++second; });
    EXPECT_NEAR(0.2, view.remaining(), 1e-9);
    view.refresh();
    view.refresh();
    EXPECT_EQ(1, first);
    EXPECT_EQ(1, second);

    // Dropped before the end: the countdown goes on, no callback comes.
    view.setWaveProgress(42);
    view.disaplayWaveFormForTimer(0.2, nullptr, [&second] { ++second; });
    view.removeFinishBlock();
    view.refresh();
    view.refresh();
    EXPECT_FALSE(view.drawStart());
    EXPECT_EQ(1, second);
    EXPECT_EQ(42.0f, view.sampleWidth()); // no level callback: the last level stays
}

TEST(WaveFormCell, PlayButtonTogglesAndTheMeterStandsBesideIt)
{
    ZRWaveFormCell cell;
    cell.resize(500, cell.sizeHint().height());
    cell.show();
    int clicks = 0;
    cell.playBtn()->clickControlBar = [&clicks](ZRTalkSessionCycleBtn*) { ++clicks; };
    QTest::mouseClick(cell.playBtn(), Qt::LeftButton);
    EXPECT_TRUE(cell.playBtn()->isSelect());
    EXPECT_EQ(1, clicks);
    cell.playBtn()->setIsSelect(false);
    EXPECT_FALSE(cell.playBtn()->isSelect());
    EXPECT_EQ(2, clicks);
    EXPECT_EQ(40, cell.playBtn()->x());
    EXPECT_EQ(cell.playBtn()->geometry().right() + 1 + 8, cell.waveView()->x());
    EXPECT_EQ(500 - 40, cell.waveView()->geometry().right() + 1);
    EXPECT_EQ(cell.waveView()->x(), cell.titleLabel()->x());
}

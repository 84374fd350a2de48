// What the in-call views show of a text longer than their line, read from
// the labels the user sees rather than from the texts the views hold: a
// name keeps its start and ends in an ellipsis, the DTMF line keeps the
// digits typed last, and nothing is drawn past the line's edge.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>

#include <functional>
#include <memory>

#include "ZRAudioTalkBGView.h"
#include "ZRCallManagerDataSource.h"
#include "ZRCallScreenView.h"
#include "ZRCallSmallWindow.h"
#include "ZRSmallCallViews.h"
#include "ZRTalkSessionVC.h"
#include "test_table.h"

namespace
{
const QChar kEllipsis(0x2026);

// In fractional pixels, as the cut is measured.
qreal advance(const QLabel& label, const QString& text)
{
    return QFontMetricsF(label.font()).horizontalAdvance(text);
}

// The label shows the start of `full` cut at the end with an ellipsis, as
// many characters as its width takes, and nothing past its edge.
void expectHeadShown(const QLabel& label, const QString& full)
{
    const QString shown = label.text();
    ASSERT_TRUE(shown.endsWith(kEllipsis)) << shown.toStdString();
    const QString kept = shown.chopped(1);
    EXPECT_TRUE(full.startsWith(kept)) << shown.toStdString();
    EXPECT_LE(advance(label, shown), label.contentsRect().width()) << shown.toStdString();
    EXPECT_GT(advance(label, kept + full.at(kept.size()) + kEllipsis), label.contentsRect().width())
        << "one more character would still fit: " << shown.toStdString();
}

// The label shows `full` or a cut of it, never wider than itself.
void expectFits(const QLabel& label)
{
    EXPECT_LE(advance(label, label.text()), label.contentsRect().width()) << label.text().toStdString();
}

QString longName()
{
    return QStringLiteral("Conference Room Aurora, Building West, Third Floor, Seat Forty-Two and Beyond");
}

QString longAddress()
{
    return QStringLiteral("sip:meeting-room-aurora-building-west-third-floor-42@conference.example.org");
}

TEST(ShownText, CallScreensSmallViewsAndTheAudioTalkShowTheStartOfLongLines)
{
    using Label = std::function<const QLabel*(QWidget*)>;
    const Label screenName = [](QWidget* w) { return static_cast<ZRCallScreenView*>(w)->nameLabel(); };
    const Label screenInfo = [](QWidget* w) { return static_cast<ZRCallScreenView*>(w)->ipInfoLabel(); };
    const Label smallName = [](QWidget* w) { return static_cast<ZRSmallCallPanel*>(w)->nameLabel(); };
    const Label smallInfo = [](QWidget* w) { return static_cast<ZRSmallCallPanel*>(w)->ipInfoLabel(); };
    const QSize small(ZRCallSmallWindow::kWidth, ZRCallSmallWindow::kHeight - 36);
    const struct
    {
        const char* view;
        const char* shot; // the picture kept in the build folder
        QString name, info;
        std::function<std::unique_ptr<QWidget>(const QString& name, const QString& info)> make;
        Label nameLabel, infoLabel; // infoLabel null: the view shows no second line
        QSize size;
    } views[] = {
        {"incoming call screen", "incall_long_incoming", longName(), longAddress(),
         [](const QString& n, const QString& i) { return std::make_unique<ZRIncomingCallView>(n, i, 1); },
         screenName, screenInfo, QSize(640, 600)},
        {"outgoing call screen", "incall_long_outgoing", longName(), longAddress(),
         [](const QString& n, const QString& i) { return std::make_unique<ZROutGoingCallView>(n, i, 1); },
         screenName, screenInfo, QSize(640, 600)},
        {"small incoming view", "incall_long_small_incoming", longName(), longAddress(),
         [](const QString& n, const QString& i) { return std::make_unique<ZRSmallIncomingView>(n, i); },
         smallName, smallInfo, small},
        {"small outgoing view", "incall_long_small_outgoing", longName(), longAddress(),
         [](const QString& n, const QString& i) { return std::make_unique<ZRSmallOutGoingView>(n, i); },
         smallName, smallInfo, small},
        {"small end view", "incall_long_small_end", QStringLiteral("Call Failed"),
         QStringLiteral("The call was refused: 488 Not Acceptable Here, no audio or video format in common"),
         [](const QString& n, const QString& i) { return std::make_unique<ZRSmallEndView>(n, i); }, nullptr,
         smallInfo, small},
        // The box grows with the name up to its widest, then cuts it.
        {"audio talk", "incall_long_audio_talk", longName() + longName(), QString(),
         [](const QString& n, const QString&) {
             auto bg = std::make_unique<ZRAudioTalkBGView>();
             bg->setNameAndAddress(n);
             return bg;
         },
         [](QWidget* w) { return static_cast<ZRAudioTalkBGView*>(w)->ipAddressView(); }, nullptr,
         QSize(1024, 700)},
    };
    for (const auto& v : views)
    {
        SCOPED_TRACE(v.view);
        const std::unique_ptr<QWidget> view = v.make(v.name, v.info);
        view->resize(v.size);
        view->show();
        EXPECT_TRUE(
            view->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/%1.png").arg(QLatin1String(v.shot))));
        if (v.nameLabel)
        {
            SCOPED_TRACE("name");
            expectHeadShown(*v.nameLabel(view.get()), v.name);
        }
        if (v.infoLabel)
        {
            SCOPED_TRACE("second line");
            expectHeadShown(*v.infoLabel(view.get()), v.info);
            EXPECT_EQ(v.infoLabel(view.get())->toolTip(), v.info) << "the whole line on hover";
        }
    }
}

TEST(ShownText, TheDtmfLineShowsTheLatestDigitsOnceFull)
{
    // Without a call the keys only show; "*" shows as ".".
    ZRCallManagerDataSource::getInstance().saveCallId(0);
    QWidget host;
    ZRDTMFView pad(&host);
    host.show();
    const QLabel* line = pad.findChild<QLabel*>();
    ASSERT_NE(line, nullptr);
    const int keys[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 9}; // "1" … "9", "0", "#", "*"
    QString typed;
    for (int turn = 0; turn < 3; ++turn)
        for (int index : keys)
        {
            pad.pressIndex(index);
            typed = pad.inputText();
            SCOPED_TRACE(typed.toStdString());
            const QString shown = line->text();
            ASSERT_FALSE(shown.isEmpty());
            EXPECT_TRUE(typed.endsWith(shown)) << "shown: " << shown.toStdString();
            expectFits(*line);
            if (shown.size() < typed.size())
                EXPECT_GT(advance(*line, typed.right(shown.size() + 1)), line->contentsRect().width())
                    << "an earlier digit would still fit: " << shown.toStdString();
        }
    EXPECT_LT(line->text().size(), typed.size()) << "36 digits overflow the line";
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("0#."))) << line->text().toStdString();
}
} // namespace

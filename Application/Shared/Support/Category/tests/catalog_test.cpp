// The colour, font and image catalogs.
#include "AssetArt.h"
#include "AssetCatalog.h"
#include "ColorCatalog.h"
#include "FontCatalog.h"
#include "gui_test_app.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QIcon>
#include <QPainter>
#include <QSet>

namespace
{
struct Rgb
{
    int r, g, b;
};

void expectRgb(const QColor& c, Rgb want)
{
    EXPECT_EQ(c.red(), want.r);
    EXPECT_EQ(c.green(), want.g);
    EXPECT_EQ(c.blue(), want.b);
}

TEST(ColorFromHex, ReadsTheLowest24BitsAfterTheFirstCharacter)
{
    const struct
    {
        const char* text;
        Rgb rgb;
    } cases[] = {
        {"#029b9c", {2, 155, 156}},
        {"4db8ad", {13, 184, 173}},      // the first digit is skipped
        {"#fff", {0, 15, 255}},          // three digits are a number, not a short form
        {"#12345678", {0x34, 0x56, 0x78}}, // leading digit pairs drop out
        {"#0x4db8ad", {0x4d, 0xb8, 0xad}},
        {"", {0, 0, 0}},
        {"#", {0, 0, 0}},
        {"#zz1234", {0, 0, 0}},
        {"#123456789abcdef", {255, 255, 255}}, // beyond 32 bits the scanner saturates
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const QColor colour = ColorCommon::colorFromHexString(QString::fromLatin1(c.text));
        expectRgb(colour, c.rgb);
        EXPECT_EQ(colour.alphaF(), 1.0f);
    }
}

TEST(ColorFromHex, TakesTheGivenAlpha)
{
    const QColor half = ColorCommon::colorFromHexString(QStringLiteral("#4db8ad"), 0.5);
    const QColor full = FontColor::titleHlColor();
    EXPECT_EQ(half.rgb(), full.rgb());
    EXPECT_NEAR(half.alphaF(), 0.5, 1e-3);
}

TEST(ColorCatalog, NamedColoursHaveTheirValues)
{
    expectRgb(ColorCatalog::sectionViewBgColor(), {0xdf, 0xe7, 0xe9});
    expectRgb(ColorCatalog::sideBarBgColor(), {0x02, 0x9b, 0x9c});
    expectRgb(ColorCatalog::placeholderColorZR(), {0xc0, 0xc0, 0xc0});
    expectRgb(ColorCatalog::loginBuleColor(), {0x3a, 0xae, 0xf0});
    expectRgb(ColorCatalog::redErrorColor(), {0xfa, 0x4d, 0x4d});
    EXPECT_EQ(ColorCatalog::rightViewBgColor(), ColorCatalog::dialPadBgColor());
    EXPECT_NEAR(ColorCatalog::defaultBorderColor().alphaF(), 0.25, 1e-3);
    EXPECT_NEAR(ColorCatalog::dialPadKeyClickBgColor().alphaF(), 0.2, 1e-3);
    EXPECT_NEAR(ColorCatalog::alterRedDotColor().redF(), 0.984, 1e-3);
    expectRgb(FontColor::contactInputPromptColor(), {0xfc, 0x3e, 0x39});
}

TEST(RandomColor, StaysLightAndSoft)
{
    // The extremes of the three draws, then the global generator.
    const QColor darkest = ColorCommon::colorFromRandomDraws(255, 127, 0);
    EXPECT_NEAR(darkest.hsvHueF(), 255.0 / 256.0, 1e-3);
    EXPECT_NEAR(darkest.hsvSaturationF(), 127.0 / 256.0, 1e-3);
    EXPECT_NEAR(darkest.valueF(), 0.5, 1e-3);
    const QColor brightest = ColorCommon::colorFromRandomDraws(256, 128, 127);
    EXPECT_NEAR(brightest.valueF(), 0.5 + 127.0 / 256.0, 1e-3);
    EXPECT_NEAR(brightest.hsvSaturationF(), 0.0, 1e-3);
    for (int i = 0; i < 200; ++i)
    {
        const QColor c = ColorCommon::randomColor();
        EXPECT_LE(c.hsvSaturationF(), 127.0 / 256.0 + 1e-3);
        EXPECT_GE(c.valueF(), 0.5 - 1e-3);
        EXPECT_EQ(c.alpha(), 255);
    }
}

TEST(FontCatalog, FacesLoadByFamily)
{
    guiTest::app();
    const QFontInfo regular(FontCatalog::defaultFontWithSize(16));
    EXPECT_EQ(regular.family(), QStringLiteral("Noto Sans"));
    EXPECT_EQ(FontCatalog::defaultFontWithSize(16).pixelSize(), 16);
    EXPECT_TRUE(QFontInfo(FontCatalog::boldFontWithSize(13)).bold());
    EXPECT_EQ(FontCatalog::dialPadNumberFont().pixelSize(), 50);
    EXPECT_EQ(FontCatalog::dialPadKeyFont().pixelSize(), 14);
    EXPECT_EQ(FontCatalog::dialPadInputFieldFont().weight(), QFont::Thin);
    EXPECT_FALSE(FontCatalog::fontWithName(QStringLiteral("Nonexistent-Face"), 12).has_value());
}

TEST(AssetNames, PartsOfANameTable)
{
    const struct
    {
        const char* name;
        const char* base;
        const char* state;
        bool picked, gray, light, focus;
        int index;
    } cases[] = {
        {"btn_call_nor", "btn_call", "nor", false, false, false, false, -1},
        {"btn_call_dtmf_sel_picked", "btn_call_dtmf", "sel", true, false, false, false, -1},
        {"btn_call_mute_picked_stay", "btn_call_mute", "stay", true, false, false, false, -1},
        {"btn_unmute_video_sel-1", "btn_unmute_video", "sel", false, false, false, false, -1},
        {"icon_checkBox_nor_light", "icon_checkBox", "nor", false, false, true, false, -1},
        {"Support_mute_focus_stay", "Support_mute", "stay", false, false, false, true, -1},
        {"btn_call_screen_share_gray", "btn_call_screen_share", "", false, true, false, false, -1},
        {"call_out_small_4", "call_out_small", "", false, false, false, false, 4},
        {"small_close btn", "small_close btn", "", false, false, false, false, -1},
        {"change_video_type_big_nor_sel", "change_video_type_big", "nor", false, false, false, false, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const assetArt::NameParts p = assetArt::parseName(QString::fromLatin1(c.name));
        EXPECT_EQ(p.base, QString::fromLatin1(c.base));
        EXPECT_EQ(p.state, QString::fromLatin1(c.state));
        EXPECT_EQ(p.picked, c.picked);
        EXPECT_EQ(p.gray, c.gray);
        EXPECT_EQ(p.light, c.light);
        EXPECT_EQ(p.focus, c.focus);
        EXPECT_EQ(p.index, c.index);
    }
}

// Distinct colours in an image, sampled.
int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

TEST(AssetCatalog, EveryPictureIsDrawn)
{
    guiTest::app();
    const QStringList& names = AssetCatalog::assetNames();
    ASSERT_EQ(names.size(), 226);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 226);
    for (const QString& name : names)
    {
        SCOPED_TRACE(name.toStdString());
        const QPixmap pm = AssetCatalog::imageNamed(name);
        ASSERT_FALSE(pm.isNull());
        EXPECT_GE(colourCount(pm.toImage()), 2) << "blank picture";
    }
    EXPECT_TRUE(AssetCatalog::imageNamed(QStringLiteral("no_such_picture")).isNull());

    // A contact sheet of the catalog for a person to look at (GRAB_DIR).
    if (qEnvironmentVariableIsSet("GRAB_DIR"))
    {
        const int cell = 72, columns = 16;
        QImage sheet(columns * cell, int((names.size() + columns - 1) / columns) * cell, QImage::Format_RGB32);
        sheet.fill(QColor(0xb0, 0xc4, 0xc8));
        QPainter p(&sheet);
        for (int i = 0; i < names.size(); ++i)
        {
            const QPixmap pm = AssetCatalog::imageNamed(names.at(i));
            const QSize s = pm.deviceIndependentSize().toSize().scaled(cell - 8, cell - 8, Qt::KeepAspectRatio)
                                .boundedTo(pm.deviceIndependentSize().toSize());
            p.drawPixmap(QRect((i % columns) * cell + (cell - s.width()) / 2, (i / columns) * cell + (cell - s.height()) / 2,
                               s.width(), s.height()),
                         pm);
        }
        p.end();
        EXPECT_TRUE(sheet.save(qEnvironmentVariable("GRAB_DIR") + QStringLiteral("/asset-catalog.png")));
    }
}

TEST(AssetCatalog, MethodNamesMapToPictureNames)
{
    guiTest::app();
    EXPECT_EQ(AssetCatalog::ac_small_close_btn().cacheKey(),
              AssetCatalog::imageNamed(QStringLiteral("small_close btn")).cacheKey());
    EXPECT_EQ(AssetCatalog::ac_btn_unmute_video_sel_1().cacheKey(),
              AssetCatalog::imageNamed(QStringLiteral("btn_unmute_video_sel-1")).cacheKey());
    EXPECT_EQ(AssetCatalog::ac_titleBar_Logo().cacheKey(), AssetCatalog::ac_titleBar_Logo().cacheKey());
}

TEST(AssetCatalog, StatePicturesOfOneControlDiffer)
{
    guiTest::app();
    const char* groups[][3] = {
        {"btn_call_mute_nor", "btn_call_mute_stay", "btn_call_mute_sel"},
        {"btn_call_mute_nor", "btn_call_mute_picked_nor", "btn_call_mute_picked_sel"},
        {"icon_checkBox_nor", "icon_checkBox_sel", "icon_checkBox_sel_light"},
        {"Support_mute_nor", "Support_mute_focus_nor", "Support_mute_stay"},
        {"call_statistics_0", "call_statistics_3", "call_statistics_5"},
    };
    for (const auto& g : groups)
    {
        SCOPED_TRACE(g[0]);
        const QImage a = AssetCatalog::imageNamed(QString::fromLatin1(g[0])).toImage();
        const QImage b = AssetCatalog::imageNamed(QString::fromLatin1(g[1])).toImage();
        const QImage c = AssetCatalog::imageNamed(QString::fromLatin1(g[2])).toImage();
        EXPECT_NE(a, b);
        EXPECT_NE(b, c);
    }
}

TEST(AssetCatalog, StockMeaningsComeFromTheIconTheme)
{
    guiTest::app();
    AssetCatalog::ac_btn_call_nor(); // sets the theme up
    ASSERT_TRUE(QIcon::hasThemeIcon(QStringLiteral("call-start-symbolic"))) << "adwaita-icon-theme missing";
    EXPECT_TRUE(AssetCatalog::usesThemeGlyph(QStringLiteral("btn_call_nor")));
    EXPECT_FALSE(AssetCatalog::usesThemeGlyph(QStringLiteral("icon_checkBox_nor")));
    // The green call disc carries a white glyph in its middle.
    const QImage call = AssetCatalog::ac_btn_dialPad_call_nor().toImage();
    int white = 0;
    for (int y = 0; y < call.height(); ++y)
        for (int x = 0; x < call.width(); ++x)
            if (qRed(call.pixel(x, y)) > 240 && qGreen(call.pixel(x, y)) > 240 && qBlue(call.pixel(x, y)) > 240)
                ++white;
    EXPECT_GT(white, call.width() * call.height() / 50);
}
} // namespace

// The application's style sheet: every colour it names is the catalog's, and
// the looks it gives by name reach the widgets that take them, also when a
// widget takes another look once shown.
#include "AppTheme.h"
#include "ColorCatalog.h"
#include "gui_test_app.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace
{
// The share of a widget's opaque pixels that are the colour, within a
// tolerance (anti-aliased text edges are not).
int pixelsOf(QWidget& w, const QColor& colour)
{
    const QImage image = w.grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QColor p = image.pixelColor(x, y);
            n += std::abs(p.red() - colour.red()) <= 8 && std::abs(p.green() - colour.green()) <= 8 &&
                 std::abs(p.blue() - colour.blue()) <= 8;
        }
    return n;
}

TEST(AppTheme, EveryColourTheSheetNamesComesFromTheCatalog)
{
    const QString sheet = AppTheme::styleSheet();
    ASSERT_FALSE(sheet.isEmpty()) << "the sheet is in the resources";
    EXPECT_FALSE(sheet.contains(QLatin1Char('@'))) << "a name the catalog lacks: " << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(ColorCatalog::actionGreenColor().name())) << "an opaque colour as #rrggbb";
    EXPECT_TRUE(sheet.contains(QStringLiteral("rgba(0, 0, 0, 64)"))) << "a translucent one with its alpha";
    // The colours are the catalog's, never written into the sheet itself.
    QFile raw(QStringLiteral(":/theme/AppTheme.qss"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(raw.readAll());
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("#[0-9a-fA-F]{3,8}\\b|rgba?\\("))));
}

TEST(AppTheme, NamedLooksReachTheWidgets)
{
    guiTest::app();
    const struct
    {
        QStringList looks;
        int pixelSize;
        QColor text;
    } cases[] = {
        {{"actionButton"}, 14, Qt::white},
        // A size named beside a look wins over the look's own.
        {{"actionButton", "size16"}, 16, Qt::white},
        {{"plainButton"}, 16, ColorCatalog::blackTextColorZR()},
        {{"greenButton", "size14"}, 14, Qt::white},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.looks.join(QLatin1Char(' ')).toStdString());
        QPushButton button(QStringLiteral("Login"));
        AppTheme::setStyles(&button, c.looks);
        button.ensurePolished();
        EXPECT_EQ(button.font().pixelSize(), c.pixelSize);
        EXPECT_EQ(button.palette().color(QPalette::ButtonText), c.text);
    }
    QPushButton action(QStringLiteral("Login"));
    AppTheme::setStyles(&action, {QStringLiteral("actionButton")});
    action.resize(120, 30);
    EXPECT_GT(pixelsOf(action, ColorCatalog::actionGreenColor()), 120 * 30 / 2) << "white on green";
    action.setEnabled(false);
    EXPECT_GT(pixelsOf(action, ColorCatalog::fieldBorderColor()), 120 * 30 / 2)
        << "grey while it cannot be used";
}

TEST(AppTheme, ALookTakenOnceShownIsDrawnAtOnce)
{
    guiTest::app();
    QLabel label(QStringLiteral("\u2588\u2588\u2588\u2588"));
    AppTheme::setStyles(&label, {QStringLiteral("text")});
    label.show();
    EXPECT_EQ(label.palette().color(QPalette::WindowText), ColorCatalog::blackTextColorZR());
    EXPECT_EQ(pixelsOf(label, ColorCatalog::errorTextColor()), 0);
    AppTheme::setStyles(&label, {QStringLiteral("errorText")});
    EXPECT_EQ(label.palette().color(QPalette::WindowText), ColorCatalog::errorTextColor());
    EXPECT_GT(pixelsOf(label, ColorCatalog::errorTextColor()), 20);
}
// A settings field's frame follows its refused state both ways.
TEST(AppTheme, AFieldsFrameTurnsRedWhileRefusedAndBack)
{
    guiTest::app();
    QLineEdit field;
    AppTheme::setStyles(&field, {QStringLiteral("settingField")});
    field.resize(120, 30);
    field.show();
    auto edge = [&] { return field.grab().toImage().pixelColor(60, 0); };
    EXPECT_EQ(edge(), ColorCatalog::fieldBorderColor());
    AppTheme::setState(&field, "alterBorder", true);
    EXPECT_EQ(edge(), ColorCatalog::errorTextColor());
    AppTheme::setState(&field, "alterBorder", false);
    EXPECT_EQ(edge(), ColorCatalog::fieldBorderColor());
}
} // namespace

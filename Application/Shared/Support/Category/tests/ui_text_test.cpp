#include "UiText.h"
#include "gui_test_app.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <map>

namespace
{
// A switchable two-language table for the shared text layer.
class UiTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        guiTest::app();
        uiText::setTranslator(
            [this](const QString& key)
            {
                const auto it = m_table.find(key);
                return it == m_table.end() ? key : it->second;
            });
    }
    void TearDown() override { uiText::setTranslator(nullptr); }
    std::map<QString, QString> m_table;
};
} // namespace

// Bound texts, placeholders and accessible names show the current language
// and follow a switch, both ways; a text set directly (a name from the phone
// book) is left alone.
TEST_F(UiTextTest, BoundTextsFollowTheLanguageBothWays)
{
    QWidget page;
    auto* title = new QLabel(&page);
    auto* field = new QLineEdit(&page);
    auto* name = new QLabel(&page);
    uiText::setText(title, "Dial");
    uiText::setAccessibleName(title, "Dial");
    uiText::setPlaceholderText(field, "Number");
    name->setText("Dial");
    EXPECT_EQ(title->text(), "Dial");

    m_table = {{"Dial", "拨号"}, {"Number", "号码"}};
    uiText::retranslate();
    EXPECT_EQ(title->text(), "拨号");
    EXPECT_EQ(title->accessibleName(), "拨号");
    EXPECT_EQ(field->placeholderText(), "号码");
    EXPECT_EQ(name->text(), "Dial") << "only bound texts change";
    EXPECT_EQ(uiText::boundKey(title, "text"), "Dial");

    m_table.clear();
    uiText::retranslate(&page);
    EXPECT_EQ(title->text(), "Dial");
    EXPECT_EQ(title->accessibleName(), "Dial");
    EXPECT_EQ(field->placeholderText(), "Number");

    // Binding anew replaces the key; an empty key lets go of it.
    uiText::setText(title, "Call");
    EXPECT_EQ(uiText::boundKey(title, "text"), "Call");
    uiText::setText(title, QString());
    EXPECT_TRUE(title->text().isEmpty());
    m_table = {{"Call", "呼叫"}};
    uiText::retranslate();
    EXPECT_TRUE(title->text().isEmpty());
}

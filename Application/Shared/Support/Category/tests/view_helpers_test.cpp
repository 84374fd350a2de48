// View, text-field and button helpers.
#include "ViewHelpers.h"
#include "gui_test_app.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace
{
using namespace viewHelpers;

void processDue()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(ViewHelpers, CenterAndSetCenter)
{
    guiTest::app();
    QWidget parent;
    QWidget view(&parent);
    view.setGeometry(10, 20, 100, 50);
    EXPECT_EQ(center(&view), QPointF(60, 45));
    view.move(0, 0);
    setCenter(&view, QPointF(60, 45));
    EXPECT_EQ(view.geometry(), QRect(10, 20, 100, 50));
    setBGColor(&view, QColor(0x02, 0x9b, 0x9c));
    EXPECT_EQ(view.grab().toImage().pixel(50, 25), QColor(0x02, 0x9b, 0x9c).rgb());
}

TEST(ViewHelpers, SeekByClassSkipsInsideMatchesAndStopsOneLevel)
{
    guiTest::app();
    QWidget root;
    auto* outerLabel = new QLabel(&root);           // match: its inner label is not searched
    new QLabel(outerLabel);
    auto* box = new QWidget(&root);                 // searched
    auto* inner1 = new QLabel(box);
    auto* inner2 = new QLabel(box);                 // never seen: the stop at inner1 ends box's level
    (void)inner2;
    auto* lastLabel = new QLabel(&root);            // seen: the level above goes on
    std::vector<QWidget*> seen;
    seekView(&root, QLabel::staticMetaObject, [&](QWidget* v, bool& stop) {
        seen.push_back(v);
        if (v == inner1)
            stop = true;
    });
    EXPECT_EQ(seen, (std::vector<QWidget*>{outerLabel, inner1, lastLabel}));

    std::vector<QWidget*> byName;
    seekViewClass(&root, "QLabel", [&](QWidget* v, bool&) { byName.push_back(v); });
    EXPECT_EQ(byName.size(), 4u);
    int none = 0;
    seekViewClass(&root, "NoSuchClass", [&](QWidget*, bool&) { ++none; });
    EXPECT_EQ(none, 0);
}

TEST(ViewHelpers, SeekByNameKey)
{
    guiTest::app();
    QWidget root;
    auto* a = new QWidget(&root);
    setNameKey(a, QStringLiteral("bar"));
    auto* b = new QWidget(&root);
    setNameKey(b, QStringLiteral("other"));
    auto* insideB = new QWidget(b); // not searched: b was compared
    setNameKey(insideB, QStringLiteral("bar"));
    EXPECT_EQ(nameKey(a), QStringLiteral("bar"));
    setNameKey(a, QStringLiteral("notice"));
    EXPECT_EQ(nameKey(a), QStringLiteral("notice"));
    std::vector<QWidget*> found;
    seekViewNamed(&root, QStringLiteral("notice"), [&](QWidget* v, bool&) { found.push_back(v); });
    EXPECT_EQ(found, std::vector<QWidget*>{a});
    found.clear();
    seekViewNamed(&root, QStringLiteral("bar"), [&](QWidget* v, bool&) { found.push_back(v); });
    EXPECT_TRUE(found.empty());
}

TEST(ViewHelpers, TextFieldLimitsAndDigits)
{
    guiTest::app();
    const struct
    {
        const char* text;
        int limit;
        const char* limited;
    } limits[] = {{"abcdef", 3, "abc"}, {"ab", 3, "ab"}, {"abc", 0, ""}, {"", 2, ""}};
    QLineEdit field;
    for (const auto& c : limits)
    {
        SCOPED_TRACE(c.text);
        field.setText(QString::fromLatin1(c.text));
        checkLimit(&field, c.limit);
        EXPECT_EQ(field.text(), QString::fromLatin1(c.limited));
    }
    const struct
    {
        const char* text;
        const char* digits;
    } numbers[] = {{"#4db8ad", "48"}, {"+86 (10) 555", "8610555"}, {"", ""}, {"abc", ""}};
    for (const auto& c : numbers)
    {
        SCOPED_TRACE(c.text);
        field.setText(QString::fromLatin1(c.text));
        checkNumber(&field);
        EXPECT_EQ(field.text(), QString::fromLatin1(c.digits));
    }
}

TEST(ViewHelpers, PlaceholderColourOnlyWithAPlaceholder)
{
    guiTest::app();
    QLineEdit field;
    const QColor before = field.palette().color(QPalette::PlaceholderText);
    setPlaceholderColor(&field, Qt::red);
    EXPECT_EQ(field.palette().color(QPalette::PlaceholderText), before);
    field.setPlaceholderText(QStringLiteral("Number"));
    setPlaceholderColor(&field, Qt::red);
    EXPECT_EQ(field.palette().color(QPalette::PlaceholderText), QColor(Qt::red));
}

class Target : public QObject
{
    Q_OBJECT
public:
    int clicks = 0;
    QAbstractButton* last = nullptr;
public slots:
    void radioChosen(QAbstractButton* sender)
    {
        ++clicks;
        last = sender;
    }
    void other() {}
};

TEST(ViewHelpers, RadioGroupIsTheSiblingsWithTheSameAction)
{
    guiTest::app();
    Target target;
    QWidget parent;
    auto* first = new QRadioButton(&parent);
    addTarget(first, &target, "radioChosen");
    new QLabel(&parent);
    auto* otherAction = new QPushButton(&parent);
    addTarget(otherAction, &target, "other");
    auto* second = new QRadioButton(&parent);
    addTarget(second, &target, "radioChosen");

    std::vector<QAbstractButton*> members;
    enumerateRadios(second, [&](QAbstractButton* b, bool&) { members.push_back(b); });
    EXPECT_EQ(members, (std::vector<QAbstractButton*>{first, second}));
    members.clear();
    enumerateRadios(second, [&](QAbstractButton* b, bool& stop) {
        members.push_back(b);
        stop = true;
    });
    EXPECT_EQ(members.size(), 1u);

    second->click();
    EXPECT_EQ(target.clicks, 1);
    EXPECT_EQ(target.last, second);
}

TEST(ViewHelpers, TextRectForBounds)
{
    guiTest::app();
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(14);
    const QString text = QStringLiteral("a few words that wrap over several lines at a narrow width");
    const QSizeF size = textSizeForWidth(text, font, 80);
    EXPECT_GT(size.height(), QFontMetricsF(font).height() * 2);
    EXPECT_EQ(size.height(), std::ceil(size.height()));
    const QRectF low(5, 6, 80, 10);
    EXPECT_EQ(textRectForBounds(text, font, low), low);
    const QRectF tall(5, 6, 80, 1000);
    EXPECT_EQ(textRectForBounds(text, font, tall), QRectF(5, 6, 80, size.height()));
}

class NoOwnProperties : public QObject
{
    Q_OBJECT
};

class WithProperties : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(QString title MEMBER title)
public:
    int count = 7;
    QString title = QStringLiteral("lobby");
};

TEST(ViewHelpers, PropertyListingShowsOwnPropertiesOnly)
{
    NoOwnProperties plain;
    EXPECT_EQ(logAllPropertys(&plain), QStringLiteral("<NoOwnProperties> \n"));
    WithProperties props;
    const QString listing = logAllPropertys(&props);
    EXPECT_TRUE(listing.startsWith(QStringLiteral("<WithProperties> \n")));
    EXPECT_TRUE(listing.contains(QStringLiteral(" count : 7 \n")));
    EXPECT_TRUE(listing.contains(QStringLiteral(" title : lobby \n")));
    EXPECT_FALSE(listing.contains(QStringLiteral("objectName")));
}

TEST(ViewHelpers, ImplementationKey)
{
    EXPECT_EQ(GetImplementationKey(&QWidget::staticMetaObject, "setFocus()"), QStringLiteral("QWidget_setFocus()"));
    EXPECT_EQ(GetImplementationKey(&QWidget::staticMetaObject, "noSuchMethod()"), QString());
    EXPECT_EQ(GetImplementationKey(nullptr, "setFocus()"), QString());
    EXPECT_EQ(GetImplementationKey(&QWidget::staticMetaObject, nullptr), QString());
}

TEST(ViewHelpers, FadesAndMoveEndWhereAsked)
{
    guiTest::app();
    QWidget parent;
    auto* view = new QWidget(&parent);
    view->setGeometry(0, 0, 20, 20);
    parent.show();
    int done = 0;
    bool finished = false;
    fadeOutWithDuration(view, 0.05f, [&](bool f) {
        ++done;
        finished = f;
    });
    ASSERT_TRUE(testSupport::waitUntil("faded out", [&] { return done == 1; }, processDue));
    EXPECT_TRUE(finished);
    EXPECT_EQ(viewAlpha(view), 0.0);
    fadeInWithDuration(view, 0.05f, [&](bool) { ++done; });
    ASSERT_TRUE(testSupport::waitUntil("faded in", [&] { return done == 2; }, processDue));
    EXPECT_EQ(viewAlpha(view), 1.0);
    movetoPoint(view, QPointF(40, 30), 0.05f, nullptr); // no completion: still runs
    ASSERT_TRUE(testSupport::waitUntil("moved", [&] { return view->pos() == QPoint(40, 30); }, processDue));
}
} // namespace

#include "view_helpers_test.moc"

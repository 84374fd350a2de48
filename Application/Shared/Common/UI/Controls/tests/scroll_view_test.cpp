// The overlay scroller's place and the pointer notifications.
#include "ZRScrollView.h"
#include "controls_test_support.h"

#include <QApplication>
#include <QHeaderView>
#include <QListView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

using namespace controlsTest;

TEST(ScrollView, ScrollerFrameOverlapsTheRightEdgeBelowTheHeader)
{
    struct Case
    {
        QSize view;
        int width, header;
        QRect frame;
    } cases[] = {
        {{300, 400}, 12, 0, {288, 0, 12, 400}},
        {{300, 400}, 12, 23, {288, 23, 12, 377}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(overlayScrollerFrame(c.view, c.width, c.header), c.frame);
    }
}

namespace
{
QWidget* tallContent()
{
    auto* content = new QWidget;
    content->resize(300, 2000);
    return content;
}
}  // namespace

TEST(ScrollView, ContentKeepsTheFullWidthAndTheScrollerLiesAbove)
{
    ZRScrollView view;
    view.resize(300, 400);
    view.setWidget(tallContent());
    view.setWidgetResizable(false);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.viewport()->width(), 300) << "the content is not narrowed";
    ASSERT_TRUE(view.scroller()->isVisible());
    const QRect frame = view.scroller()->geometry();
    EXPECT_EQ(frame.right(), 299);
    EXPECT_EQ(frame.top(), 0);
    EXPECT_EQ(frame.height(), 400);

    auto* later = new QWidget(&view);   // added after the scroller
    later->show();
    QCoreApplication::processEvents();
    view.tile();
    EXPECT_EQ(view.children().last(), view.scroller()) << "the scroller is drawn last";

    view.scroller()->setValue(500);
    EXPECT_EQ(view.verticalScrollBar()->value(), 500) << "the scroller moves the content";
    savePicture(view, QStringLiteral("scroll_view"));
}

TEST(ScrollView, HeaderOffsetComesFromATableWithAHeader)
{
    auto* table = new QTableView;
    auto* model = new QStandardItemModel(30, 3, table);
    table->setModel(model);
    table->horizontalHeader()->setFixedHeight(23);
    ZRScrollView withTable;
    withTable.setWidget(table);
    EXPECT_EQ(withTable.tableHeaderOffsetFromSuperview(), 23);
    ZRScrollView empty;
    EXPECT_EQ(empty.headerOffset(), 0) << "no table at set-up";
    empty.setHeaderOffset(withTable.tableHeaderOffsetFromSuperview());
    empty.resize(200, 300);
    empty.show();
    EXPECT_EQ(empty.scroller()->geometry().top(), 23);
    EXPECT_EQ(empty.scroller()->geometry().height(), 277);
}

TEST(ScrollView, PointerNotificationsOnlyWithTracking)
{
    NotificationRecorder recorder;
    ZRScrollView view;
    view.resize(100, 100);
    ZRTrackingView tracking;
    QEnterEvent enter(QPointF(5, 6), QPointF(5, 6), QPointF(5, 6));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &enter);
    QApplication::sendEvent(&view, &leave);
    EXPECT_TRUE(recorder.posted.empty()) << "tracking off: nothing";
    view.setMouseTracking(true);
    QApplication::sendEvent(&view, &enter);
    QApplication::sendEvent(&view, &leave);
    QApplication::sendEvent(&tracking, &enter);
    QApplication::sendEvent(&tracking, &leave);
    ASSERT_EQ(recorder.posted.size(), 4u);
    const QString names[] = {QStringLiteral("DidMouseInsideTrackingViewNotification"),
                             QStringLiteral("DidMouseOutsideTrackingViewNotification")};
    QObject* posters[] = {&view, &view, &tracking, &tracking};
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder.posted[i].name, names[i % 2]);
        EXPECT_EQ(recorder.posted[i].object.value<QObject*>(), posters[i]);
        EXPECT_EQ(recorder.posted[i].info.value(QStringLiteral("TrackingView")).value<QObject*>(), posters[i]);
        ASSERT_TRUE(recorder.posted[i].info.contains(QStringLiteral("Event")));
    }
    EXPECT_EQ(recorder.posted[0].info.value(QStringLiteral("Event")).value<zrcontrols::MouseEventInfo>().position, QPointF(5, 6));
}

// Any list gets the same overlay: no scroll bar of its own, the rows keep
// the full width, the scroller's knob follows the list and moves it.
TEST(ScrollView, AListGetsTheOverlayScrollerInPlaceOfItsScrollBar)
{
    QListView list;
    auto* model = new QStandardItemModel(200, 1, &list);
    list.setModel(model);
    list.resize(240, 300);
    ZRScroller* scroller = installOverlayScroller(&list);
    EXPECT_EQ(installOverlayScroller(&list), scroller) << "once per list";
    EXPECT_EQ(overlayScroller(&list), scroller);
    list.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(list.verticalScrollBar()->isVisible()) << "the list's own bar with its arrows";
    EXPECT_EQ(list.viewport()->width(), list.width() - 2 * list.frameWidth()) << "the rows are not narrowed";
    ASSERT_TRUE(scroller->isVisible());
    EXPECT_EQ(scroller->geometry(), overlayScrollerFrame(list.size(), scroller->scrollerWidth(), 0));
    EXPECT_EQ(scroller->maximum(), list.verticalScrollBar()->maximum());
    list.scrollToBottom();
    EXPECT_EQ(scroller->value(), list.verticalScrollBar()->value());
    scroller->setValue(0);
    EXPECT_EQ(list.verticalScrollBar()->value(), 0);
    list.resize(300, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(scroller->geometry().right(), 299) << "follows the list's size";
    // Nothing to scroll: no scroller.
    model->setRowCount(2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(scroller->isVisible());
}

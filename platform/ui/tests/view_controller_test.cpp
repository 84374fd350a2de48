#include "ui/view_controller.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "qt_pump.h"

namespace
{
struct RecordingController : ui::ViewController
{
    std::vector<std::string> log;
    QWidget* loadView() override
    {
        log.push_back("load");
        return new QLabel("page");
    }
    void viewDidLoad() override { log.push_back("didLoad"); }
    void viewWillAppear() override { log.push_back("willAppear"); }
    void viewDidAppear() override { log.push_back("didAppear"); }
    void viewWillDisappear() override { log.push_back("willDisappear"); }
    void viewDidDisappear() override { log.push_back("didDisappear"); }
};

TEST(ViewController, LoadsOnceAndHearsShowHideAndRemoval)
{
    QWidget window;
    RecordingController c;
    EXPECT_FALSE(c.isViewLoaded());
    QWidget* v = c.view();
    EXPECT_EQ(c.view(), v);
    v->setParent(&window);
    window.show();
    v->hide();
    v->show();
    v->setParent(nullptr); // taken out of the window: hidden
    EXPECT_EQ(c.log, (std::vector<std::string>{"load", "didLoad", "willAppear", "didAppear", "willDisappear",
                                               "didDisappear", "willAppear", "didAppear", "willDisappear",
                                               "didDisappear"}));
}

TEST(ViewController, ViewInAParentOutlivesTheControllerAndAGoneViewIsReloaded)
{
    QWidget window;
    QPointer<QWidget> v;
    {
        RecordingController c;
        v = c.view();
        v->setParent(&window);
    }
    EXPECT_FALSE(v.isNull()) << "the parent owns the view";
    RecordingController c;
    delete c.view();
    EXPECT_FALSE(c.isViewLoaded());
    c.view();
    EXPECT_EQ(std::count(c.log.begin(), c.log.end(), "load"), 2);
}

TEST(ControllerRegistry, MakesAFreshControllerPerIdentifierOrNothing)
{
    ui::ControllerRegistry registry;
    registry.registerController("Page", [] { return std::make_unique<RecordingController>(); });
    auto a = registry.instantiateAs<RecordingController>("Page");
    auto b = registry.instantiateAs<RecordingController>("Page");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->identifier(), "Page");
    EXPECT_EQ(registry.instantiate("Missing"), nullptr);
    EXPECT_EQ(registry.instantiateAs<ui::WindowController>("Page"), nullptr);
}

struct Window : ui::WindowController
{
    int loads = 0;
    void windowDidLoad() override { ++loads; }
};

TEST(WindowController, ContentViewFillsTheWindow)
{
    Window w;
    w.setContentViewController(std::make_unique<RecordingController>());
    w.window()->resize(300, 200);
    w.showWindow();
    pumpPending();
    EXPECT_EQ(w.loads, 1);
    EXPECT_EQ(w.contentViewController()->view()->size(), QSize(300, 200));
}
} // namespace

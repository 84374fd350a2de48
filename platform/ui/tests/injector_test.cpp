#include "ui/injector.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace
{
struct Service
{
    virtual ~Service() = default;
};
struct Router : Service
{
};
struct Presenter : Service
{
};

struct Bindings : ui::Module
{
    void configure(ui::Injector& i) override
    {
        i.bindSingleton<Router>();
        i.bindProtocol<Service, Router>();
        i.bindFactory<QWidget>([] { return new QWidget; });
        i.bindFactory<QWidget>(
            [] {
                auto* line = new QWidget;
                line->setFixedWidth(1);
                return line;
            },
            "HorizontalLine");
    }
};

struct Later : ui::Module
{
    void configure(ui::Injector& i) override { i.bindShared<Presenter>([] { return std::make_shared<Presenter>(); }); }
};

TEST(Injector, ScopesNamesAndProtocols)
{
    ui::Injector base;
    Bindings bindings;
    auto injector = base.withModule(bindings);
    EXPECT_EQ(injector->get<Router>(), injector->get<Router>()) << "singleton";
    EXPECT_EQ(injector->get<Service>(), injector->get<Router>()) << "protocol yields the singleton";
    std::unique_ptr<QWidget> plain(injector->create<QWidget>());
    std::unique_ptr<QWidget> line(injector->create<QWidget>("HorizontalLine"));
    ASSERT_TRUE(plain && line);
    EXPECT_EQ(line->maximumWidth(), 1);
    EXPECT_EQ(injector->create<QWidget>("Unknown"), nullptr);
    EXPECT_EQ(injector->get<Presenter>(), nullptr);
    EXPECT_EQ(base.get<Router>(), nullptr) << "the base injector is unchanged";

    Later later;
    auto next = injector->withModule(later);
    EXPECT_NE(next->get<Presenter>(), next->get<Presenter>()) << "per request";
    EXPECT_EQ(next->get<Router>(), injector->get<Router>()) << "singletons carry over";
}

TEST(Injector, ModuleRegistrationBuildsTheDefaultInjector)
{
    ui::Injector::setDefaultInjector(nullptr);
    ui::Injector::registerModule(std::make_unique<Bindings>());
    ui::Injector::registerModule(std::make_unique<Later>());
    auto injector = ui::Injector::defaultInjector();
    ASSERT_TRUE(injector);
    EXPECT_TRUE(injector->get<Router>());
    EXPECT_TRUE(injector->get<Presenter>());
    ui::Injector::setDefaultInjector(nullptr);
}

struct Filled : ui::Injectable
{
    std::shared_ptr<Router> router;
    bool after = false;
    void injectProperties(ui::Injector& i) override { router = i.get<Router>(); }
    void afterInjection() override { after = router != nullptr; }
};

TEST(Injector, FillsDeclaredPropertiesThenCallsTheHook)
{
    Bindings bindings;
    auto injector = ui::Injector().withModule(bindings);
    Filled f;
    injector->inject(f);
    EXPECT_EQ(f.router, injector->get<Router>());
    EXPECT_TRUE(f.after);
}
} // namespace

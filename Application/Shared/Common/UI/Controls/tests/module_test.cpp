// The controls' container bindings.
#include "ZRCheckBox.h"
#include "ZRControlsModule.h"
#include "ZRSideControlBar.h"
#include "ZRTextField.h"
#include "controls_test_support.h"

#include <memory>

TEST(ControlsModule, FieldsAreNewPerRequestAndTheSideBarIsShared)
{
    ZRControlsModule module;
    const std::shared_ptr<ui::Injector> injector = ui::Injector().withModule(module);
    std::unique_ptr<ZRTextField> a(injector->create<ZRTextField>());
    std::unique_ptr<ZRTextField> b(injector->create<ZRTextField>());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    std::unique_ptr<ZRCheckBox> box(injector->create<ZRCheckBox>());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->style(), 0);
    EXPECT_EQ(box->iconName(), QStringLiteral("icon_checkBox_nor"));
    ZRSideControlBar* bar = injector->create<ZRSideControlBar>();
    EXPECT_EQ(injector->create<ZRSideControlBar>(), bar);
    delete bar;   // its owner goes: the next request makes a new one
    std::unique_ptr<ZRSideControlBar> next(injector->create<ZRSideControlBar>());
    EXPECT_NE(next.get(), nullptr);
}

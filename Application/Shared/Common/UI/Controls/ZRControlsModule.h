#pragma once
// The controls' bindings in the dependency-injection container: a new input
// field, password field, field box, link label, check box (style 0) and scroll
// view per request, and one side bar for the whole run.
#include "ui/injector.h"

class ZRControlsModule final : public ui::Module
{
public:
    void configure(ui::Injector& injector) override;
};

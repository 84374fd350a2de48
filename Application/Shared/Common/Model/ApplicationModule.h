#pragma once
// The application's bindings in the injection container: the factories of
// the plain widgets every page builds.
#include "ui/injector.h"

class ApplicationModule : public ui::Module
{
public:
    void configure(ui::Injector& injector) override;
    // Adds the module to the default injector (called before the application starts).
    static void registerModule();
};

// The application's own object in the container (a singleton with nothing to configure).
class AppDependencies
{
public:
    void configureDependencies() {}
};

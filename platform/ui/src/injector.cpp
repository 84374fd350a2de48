#include "ui/injector.h"

namespace ui
{
namespace
{
std::mutex s_defaultMutex;
std::shared_ptr<Injector> s_default;
} // namespace

std::shared_ptr<Injector> Injector::defaultInjector()
{
    std::lock_guard<std::mutex> lock(s_defaultMutex);
    return s_default;
}

void Injector::setDefaultInjector(std::shared_ptr<Injector> injector)
{
    std::lock_guard<std::mutex> lock(s_defaultMutex);
    s_default = std::move(injector);
}

void Injector::registerModule(std::unique_ptr<Module> module)
{
    std::lock_guard<std::mutex> lock(s_defaultMutex);
    if (!s_default)
        s_default = std::make_shared<Injector>();
    s_default = s_default->withModule(*module);
}

Injector::Injector() : m_mutex(std::make_unique<std::mutex>()) {}

Injector::Injector(const Injector& other) : m_mutex(std::make_unique<std::mutex>())
{
    std::lock_guard<std::mutex> lock(*other.m_mutex);
    m_objectFactories = other.m_objectFactories;
    // Singletons stay shared between an injector and the ones made from it.
    m_sharedFactories = other.m_sharedFactories;
}

std::shared_ptr<Injector> Injector::withModule(Module& module) const
{
    auto next = std::make_shared<Injector>(*this);
    module.configure(*next);
    return next;
}

std::shared_ptr<void> Injector::getShared(std::type_index type, const QString& name) const
{
    std::shared_ptr<SharedEntry> entry;
    {
        std::lock_guard<std::mutex> lock(*m_mutex);
        auto it = m_sharedFactories.find({type, name});
        if (it == m_sharedFactories.end())
            return nullptr;
        entry = it->second;
    }
    if (entry->scope == Scope::perRequest)
        return entry->factory(*this);
    std::call_once(entry->once, [&] { entry->instance = entry->factory(*this); });
    return entry->instance;
}
} // namespace ui

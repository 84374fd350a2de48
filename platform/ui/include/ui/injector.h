#pragma once
// The dependency-injection container.
//
// Bindings are keyed by a type and an optional name:
//  - object bindings (bindFactory/create) make a new object per request that
//    the caller owns (widgets: the caller parents them);
//  - shared bindings (bindShared/get) hand out shared objects: a singleton
//    scope yields one object for the injector's life, a plain one a new object
//    per request; bindProtocol binds an interface to an implementation.
// Modules add bindings; adding a module yields a new injector holding the old
// bindings plus the module's. One injector is the process's default.
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

namespace ui
{
class Injector;

class Module
{
public:
    virtual ~Module() = default;
    virtual void configure(Injector& injector) = 0;
};

// Objects the container fills after something else made them.
class Injectable
{
public:
    virtual ~Injectable() = default;
    virtual void injectProperties(Injector& injector) = 0;
    virtual void afterInjection() {}
};

class Injector
{
public:
    // The default injector, or null when none was installed.
    static std::shared_ptr<Injector> defaultInjector();
    static void setDefaultInjector(std::shared_ptr<Injector> injector);
    // Adds the module to the default injector (made when there is none) and
    // installs the result as the default.
    static void registerModule(std::unique_ptr<Module> module);

    // A new injector with these bindings and the module's.
    std::shared_ptr<Injector> withModule(Module& module) const;

    template <class T>
    void bindFactory(std::function<T*()> factory, const QString& name = {})
    {
        std::lock_guard<std::mutex> lock(*m_mutex);
        m_objectFactories[{std::type_index(typeid(T)), name}] = [factory = std::move(factory)]() -> void* {
            return factory();
        };
    }
    // A new object, owned by the caller; null when nothing is bound.
    template <class T>
    T* create(const QString& name = {}) const
    {
        std::function<void*()> factory;
        {
            std::lock_guard<std::mutex> lock(*m_mutex);
            auto it = m_objectFactories.find({std::type_index(typeid(T)), name});
            if (it == m_objectFactories.end())
                return nullptr;
            factory = it->second;
        }
        return static_cast<T*>(factory());
    }

    enum class Scope
    {
        perRequest,
        singleton,
    };
    template <class T>
    void bindShared(std::function<std::shared_ptr<T>()> factory, Scope scope = Scope::perRequest,
                    const QString& name = {})
    {
        auto entry = std::make_shared<SharedEntry>();
        entry->scope = scope;
        entry->factory = [factory = std::move(factory)](const Injector&) -> std::shared_ptr<void> {
            return factory();
        };
        std::lock_guard<std::mutex> lock(*m_mutex);
        m_sharedFactories[{std::type_index(typeid(T)), name}] = entry;
    }
    template <class T>
    void bindSingleton(const QString& name = {})
    {
        bindShared<T>([] { return std::make_shared<T>(); }, Scope::singleton, name);
    }
    // A request for Iface yields what a request for Impl yields (so the
    // implementation's own scope holds); when Impl is not bound, a new Impl.
    template <class Iface, class Impl>
    void bindProtocol()
    {
        auto entry = std::make_shared<SharedEntry>();
        entry->scope = Scope::perRequest;
        entry->factory = [](const Injector& injector) -> std::shared_ptr<void> {
            std::shared_ptr<Impl> impl = injector.get<Impl>();
            if (!impl)
                impl = std::make_shared<Impl>();
            return std::static_pointer_cast<Iface>(impl);
        };
        std::lock_guard<std::mutex> lock(*m_mutex);
        m_sharedFactories[{std::type_index(typeid(Iface)), QString()}] = entry;
    }
    template <class T>
    std::shared_ptr<T> get(const QString& name = {}) const
    {
        return std::static_pointer_cast<T>(getShared(std::type_index(typeid(T)), name));
    }

    // Fills the declared properties of an object made elsewhere.
    void inject(Injectable& object) { object.injectProperties(*this), object.afterInjection(); }

    Injector();
    Injector(const Injector& other);
    Injector& operator=(const Injector&) = delete;

private:
    struct SharedEntry
    {
        Scope scope = Scope::perRequest;
        std::function<std::shared_ptr<void>(const Injector&)> factory;
        std::once_flag once;
        std::shared_ptr<void> instance;
    };
    using Key = std::pair<std::type_index, QString>;
    std::shared_ptr<void> getShared(std::type_index type, const QString& name) const;

    std::unique_ptr<std::mutex> m_mutex;
    std::map<Key, std::function<void*()>> m_objectFactories;
    std::map<Key, std::shared_ptr<SharedEntry>> m_sharedFactories;
};
} // namespace ui

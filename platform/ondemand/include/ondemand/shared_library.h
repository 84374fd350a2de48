// A shared library opened when its first user needs it (dlopen) and kept for
// the life of the process, with the functions its users call resolved into a
// table of their own. Header only: each user keeps its table where it is.
#pragma once

#include <dlfcn.h>

#include <string>

namespace ondemand
{

// Resolves `name` into `fn`; the first name missing goes into `error`.
template <class Fn> bool Resolve(void* handle, Fn& fn, const char* name, std::string& error)
{
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (fn == nullptr && error.empty())
        error = std::string("no function ") + name;
    return fn != nullptr;
}

// Opens `file` and fills `table` by `fill(handle, table, error)`, which
// resolves every function with Resolve. True when all were found; else false,
// `error` says which file or function was missing and `table` is left empty.
// A library it opened stays open.
template <class Table, class Fill> bool Open(const char* file, Fill fill, Table& table, std::string& error)
{
    table = Table();
    error.clear();
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* why = dlerror();
        error = why != nullptr ? why : std::string("cannot open ") + file;
        return false;
    }
    Table filled;
    if (!fill(handle, filled, error))
    {
        error = std::string(file) + ": " + error;
        return false;
    }
    table = filled;
    return true;
}

// A table of the process's, filled by `open(table, error)` when first asked
// for (thread-safe, as a function's static) and then kept; a failure is kept
// too, with its reason, and not retried.
template <class Table> class ProcessTable
{
public:
    template <class OpenFn> explicit ProcessTable(OpenFn open) { m_ready = open(m_table, m_error); }
    const Table* Get() const { return m_ready ? &m_table : nullptr; }
    const std::string& Error() const { return m_error; }

private:
    Table m_table;
    std::string m_error;
    bool m_ready = false;
};

} // namespace ondemand

#pragma once

// Registration of Qt Test classes into one test program per area.
// Each tst_*.cpp ends with ORV_TEST_MAIN-free registration:
//     ORV_REGISTER_TEST(TestSomething)
// and the shared main runs every registered class in turn, or the one named
// by ORV_TEST_CLASS, as each class's own CTest entry does.

#include <QObject>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace orvtest {

using Factory = std::function<std::unique_ptr<QObject>()>;

inline std::vector<std::pair<const char *, Factory>> &registry()
{
    static std::vector<std::pair<const char *, Factory>> entries;
    return entries;
}

template<typename T>
struct Registrar
{
    explicit Registrar(const char *name)
    {
        registry().emplace_back(name, [] { return std::unique_ptr<QObject>(new T); });
    }
};

} // namespace orvtest

#define ORV_REGISTER_TEST(Class) \
    static orvtest::Registrar<Class> s_orvRegistrar_##Class(#Class);

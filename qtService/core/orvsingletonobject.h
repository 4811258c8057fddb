#pragma once

#include <QCoreApplication>

#include <mutex>

// One process-wide instance of T, made on first use and deleted by a Qt post
// routine when the application object goes away.
template<typename T>
class OrvSingletonObject
{
public:
    static T *instance()
    {
        // The factories are reached from pool threads: guard the first creation.
        std::lock_guard<std::mutex> guard(creationMutex());
        if (!s_instance) {
            s_instance = new T;
            qAddPostRoutine(&OrvSingletonObject<T>::destroyInstance);
        }
        return s_instance;
    }

    static void destroyInstance()
    {
        std::lock_guard<std::mutex> guard(creationMutex());
        delete s_instance;
        s_instance = nullptr;
    }

    static bool hasInstance() { return s_instance != nullptr; }

protected:
    OrvSingletonObject() = default;
    ~OrvSingletonObject() = default;

private:
    static std::mutex &creationMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    static inline T *s_instance = nullptr;
};

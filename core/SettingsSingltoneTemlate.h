#pragma once

#include <mutex>

// Process-wide access to one settings object of type T, created on first use.
// Only the settings loader's reset deletes it (resetInstance); the next use
// after that creates a fresh object.
template <typename T>
class SettingsSingltoneTemlate
{
public:
    virtual ~SettingsSingltoneTemlate() = default;

    static T* instance()
    {
        std::lock_guard<std::mutex> lock(creationMutex());
        if (!m_instance)
            m_instance = new T();
        return m_instance;
    }

    static bool exists()
    {
        std::lock_guard<std::mutex> lock(creationMutex());
        return m_instance != nullptr;
    }

    static void resetInstance()
    {
        T* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(creationMutex());
            old = m_instance;
            m_instance = nullptr;
        }
        delete old;
    }

protected:
    static T* m_instance;

private:
    // Guards only the creation and the reset of the pointer; a settings object
    // never takes it while it loads.
    static std::mutex& creationMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
};

template <typename T>
T* SettingsSingltoneTemlate<T>::m_instance = nullptr;

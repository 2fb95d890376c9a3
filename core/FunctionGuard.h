#pragma once

#include <functional>

// Runs its function when it goes out of scope, unless neutralize() was called.
class FunctionGuard
{
public:
    explicit FunctionGuard(std::function<void()> function);
    ~FunctionGuard();
    FunctionGuard(const FunctionGuard&) = delete;
    FunctionGuard& operator=(const FunctionGuard&) = delete;

    void neutralize();

private:
    std::function<void()> m_function;
    bool m_armed = true;
};

/*
 * Runs the stored function on destruction while armed; neutralize() disarms, empty functions are
 * skipped.
 */
#include "core/FunctionGuard.h"

FunctionGuard::FunctionGuard(std::function<void()> function) : m_function(std::move(function)) {}

FunctionGuard::~FunctionGuard()
{
    if (m_armed && m_function)
        m_function();
}

void FunctionGuard::neutralize()
{
    m_armed = false;
}

#pragma once

#include <QtGlobal>

// The registry operations that the lifetime check calls without knowing the
// session kind.
class ContextManagerInternal
{
public:
    virtual ~ContextManagerInternal() = default;
    virtual void removeContext(qint64 id) = 0;
};

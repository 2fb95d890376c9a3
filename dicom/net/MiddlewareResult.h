#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

namespace Dicom {

// The outcome of one middleware step. "Handled" ends the chain for the
// command; its condition then decides whether the association goes on.
class MiddlewareResult
{
public:
    MiddlewareResult() = default;
    MiddlewareResult(bool handled, const OFCondition& condition);

    MiddlewareResult handled() const;
    bool isHandled() const { return m_handled; }
    OFCondition getCondition() const { return m_condition; }
    void setHandled(bool handled, const OFCondition& condition);

    // Handled, with a good condition: the association waits for the next command.
    static const MiddlewareResult Handled;
    // Not handled: the next middleware gets the command.
    static const MiddlewareResult Passed;

private:
    bool m_handled = false;
    OFCondition m_condition = EC_Normal;
};

} // namespace Dicom

/*
 * Defines the two shared results and the ways to mark a result handled while it keeps its
 * condition.
 */
#include "dicom/net/MiddlewareResult.h"

namespace Dicom {

const MiddlewareResult MiddlewareResult::Handled(true, EC_Normal);
const MiddlewareResult MiddlewareResult::Passed(false, EC_Normal);

MiddlewareResult::MiddlewareResult(bool handled, const OFCondition& condition)
    : m_handled(handled), m_condition(condition)
{
}

// Returns a copy marked handled that keeps this result's condition, for example a Passed copy
// becomes equal to Handled.
MiddlewareResult MiddlewareResult::handled() const
{
    return MiddlewareResult(true, m_condition);
}

void MiddlewareResult::setHandled(bool handled, const OFCondition& condition)
{
    m_handled = handled;
    // Skips the copy when the argument is this object's own condition field.
    if (&condition != &m_condition)
        m_condition = condition;
}

} // namespace Dicom

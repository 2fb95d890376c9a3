/*
 * The stored rescale slope and intercept are read back, and any value within 1e-5 of zero counts
 * as unset, giving slope 1 and intercept 0.
 */
#include "database/archive/DcmImageFrameInfo.h"

#include <cmath>

namespace {
const double kNearZero = 1e-5;
}

float DcmImageFrameInfo::getRescaleSlope() const
{
    return std::fabs(m_rescaleSlope) <= kNearZero ? 1.0f : m_rescaleSlope;
}

float DcmImageFrameInfo::getRescaleIntercept() const
{
    return std::fabs(m_rescaleIntercept) <= kNearZero ? 0.0f : m_rescaleIntercept;
}

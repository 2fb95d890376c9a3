#pragma once

#include "settings/RegionalPacsSettings.h"

// The longest wait, in whole seconds, for one answer of a peer that a
// retrieve opened an association to (the upstream archive, a move
// destination): the upload time-out, rounded up. Every such wait has a
// limit, so an upload time-out of 0 still gives one second.
inline int retrieveWaitSeconds()
{
    const int milliseconds = RegionalPacsSettings::instance()->regionalUploadTimeout();
    return milliseconds <= 1000 ? 1 : (milliseconds + 999) / 1000;
}

#pragma once

#include <QString>

// A UID taken from a URL path segment must be a UID and nothing else: the
// finders treat "*" as a wildcard, so a segment holding one (or anything
// that is not a UID) must not reach them.
bool isUid(const QString& text);

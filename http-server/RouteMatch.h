#pragma once

#include <QList>
#include <QMap>
#include <QString>

namespace Http {

// Results of matching a path against a route pattern.
enum RouteMatch { NoMatch = 0, WholeMatch = 1, PrefixMatch = 2 };

// Compares a URL path with a pattern holding "{name}" placeholders (each
// takes the path up to the next "/", possibly nothing) and optionally a "*"
// that accepts the rest of the path. Placeholder values are appended in
// pattern order, or stored under their names.
int matches(const QString& pattern, const QString& path, QList<QString>& values);
int matches(const QString& pattern, const QString& path, QMap<QString, QString>& params);

} // namespace Http

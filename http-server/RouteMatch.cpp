/*
 * Walks a pattern and a path character by character and hands each placeholder's name and value to
 * a callback. The two matches overloads differ only in whether values are appended in order or
 * stored by name, where a repeated name keeps the last value.
 */
#include "http-server/RouteMatch.h"

#include <functional>

namespace Http {

namespace {
int matchPattern(const QString& pattern, const QString& path,
                 const std::function<void(const QString&, const QString&)>& capture)
{
    if (pattern.isEmpty())
        return path.isEmpty() ? WholeMatch : NoMatch;
    int p = 0;
    int s = 0;
    while (p < pattern.size()) {
        const QChar c = pattern.at(p);
        if (c == QLatin1Char('*'))
            return PrefixMatch;
        // Checked before a placeholder too, so /x/{id} does not match /x/, while /x/{id}/y
        // captures an empty id from /x//y.
        if (s >= path.size())
            return NoMatch;
        if (c == QLatin1Char('{')) {
            const int close = pattern.indexOf(QLatin1Char('}'), p + 1);
            if (close < 0)
                return NoMatch;
            const QString name = pattern.mid(p + 1, close - p - 1);
            int end = path.indexOf(QLatin1Char('/'), s);
            if (end < 0)
                end = path.size();
            // Values captured before a later mismatch stay in the caller's container.
            capture(name, path.mid(s, end - s));
            p = close + 1;
            s = end;
            continue;
        }
        if (c != path.at(s))
            return NoMatch;
        ++p;
        ++s;
    }
    return s == path.size() ? WholeMatch : NoMatch;
}
} // namespace

int matches(const QString& pattern, const QString& path, QList<QString>& values)
{
    return matchPattern(pattern, path, [&values](const QString&, const QString& value) { values.append(value); });
}

int matches(const QString& pattern, const QString& path, QMap<QString, QString>& params)
{
    return matchPattern(pattern, path,
                        [&params](const QString& name, const QString& value) { params.insert(name, value); });
}

} // namespace Http

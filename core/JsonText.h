#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// JSON written straight into bytes, laid out as QJsonDocument's indented
// form is (four spaces a level, ": " after a key, a newline after the
// document) and with its escapes, so that a list written here reads and
// looks as the same list built from QJsonObjects. For long lists of records:
// building a page of 100 studies as QJsonObjects and writing it out took
// more of the request's time than the database did.
//
// Members are written in the order given. QJsonObject keeps its keys
// sorted: a writer that is to match it gives them sorted.
class JsonText
{
public:
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    // The key of an object's next member; its value follows.
    void key(const QString& name);
    void value(const QString& text);
    void value(qint64 number);
    // A member whole: its key, then its value.
    void member(const QString& name, const QString& text)
    {
        key(name);
        value(text);
    }
    void member(const QString& name, qint64 number)
    {
        key(name);
        value(number);
    }
    // The document written, ended by its newline; the writer is empty again.
    QByteArray take();

    // `text` as a JSON string's content (without the quotes): '"', '\' and
    // the control characters escaped, the rest as UTF-8; a lone surrogate,
    // which UTF-8 cannot carry, as its \u escape.
    static void appendEscaped(QByteArray& out, const QString& text);

private:
    void open(char bracket);
    void close(char bracket);
    // The separator and indentation before an array's element or an
    // object's key (none before a member's value).
    void next();
    void indent(std::size_t depth);

    QByteArray m_text;
    // For each open array or object: whether anything was written in it.
    std::vector<bool> m_filled;
    bool m_afterKey = false;
};

#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class QBuffer;
class QTextCodec;

namespace hl7 {

// The five encoding characters of a message (note: not in MSH-2 order).
struct Separators
{
    char field = '|';
    char component = '^';
    char subcomponent = '&';
    char escape = '\\';
    char repetition = '~';
};

// The raw segment tree: values are bytes in the message's character set,
// already unescaped. A node with a list uses the list; its own value then
// counts only where a reader documents it.
struct Subcomponent
{
    Subcomponent() = default;
    explicit Subcomponent(QByteArray value);

    QString encodeDB() const;
    void parseDB(QBuffer& stream);

    QByteArray value;
};

struct Component
{
    Component() = default;
    explicit Component(QByteArray value);
    explicit Component(const std::vector<Subcomponent>& subcomponents);
    explicit Component(std::vector<Subcomponent>&& subcomponents);

    QString encodeDB() const;
    void parseDB(QBuffer& stream);

    QByteArray value;
    std::vector<Subcomponent> subcomponents;
};

// One repetition of a field.
struct Field
{
    Field() = default;
    explicit Field(QByteArray value);
    explicit Field(const std::vector<Component>& components);
    explicit Field(std::vector<Component>&& components);
    explicit Field(Component&& component);

    QByteArray encode(const Separators& separators) const;
    QString encodeDB() const;
    void parseDB(QBuffer& stream);

    QByteArray value;
    std::vector<Component> components;
};

// One segment without its id: entry k is field k+1 (for MSH, MSH-(k+2)),
// each with its repetitions.
struct SegmentRaw
{
    // Reads the text after the segment id and its field separator. Throws
    // std::runtime_error when the data ends inside an escape sequence.
    void parseFromData(const QByteArray& data, const Separators& separators);
    // Every position, each led by the field separator.
    QByteArray encode(const Separators& separators) const;

    QString encodeDB() const;
    void parseDB(const QByteArray& data);

    // The 1-based position of the first field holding a value that the
    // database text form cannot keep (a zero byte or one of its own markers
    // U+0002 to U+0004), or 0 when every value fits.
    int firstFieldUnfitForDB() const;

    std::vector<std::vector<Field>> fields;
};

// Converts the values of a repetition from one character set to another.
void recode(Field& repetition, const QTextCodec* from, const QTextCodec* to);

} // namespace hl7

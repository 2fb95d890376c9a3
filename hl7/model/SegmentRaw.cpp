/*
 * Converts a segment's field tree to and from two text forms: the wire form, with separators and
 * escape sequences, and a database form in which every level is wrapped in STX and ETX markers.
 * parseFromData walks the bytes through a QBuffer, splitting positions and repetitions itself and
 * handing each later component to parseComponent, while readEscapeSequence and unescape decode
 * escapes on the way. encode, Field::encode and encodeComponent rebuild the wire form, passing
 * every value through escape, and the encodeDB and parseDB methods nest the markers from segment
 * down to subcomponent.
 */
#include "hl7/model/SegmentRaw.h"

#include <QBuffer>
#include <QTextCodec>

#include <stdexcept>

namespace hl7 {

namespace {

const QChar STX(0x02);
const QChar ETX(0x03);
constexpr char stx = 0x02;
constexpr char etx = 0x03;

const char hexDigits[] = "0123456789ABCDEF";

bool readByte(QBuffer& stream, char& byte) { return stream.getChar(&byte); }

// The sequence between two escape characters, the opening one already read.
QByteArray readEscapeSequence(QBuffer& stream, const Separators& separators)
{
    QByteArray sequence;
    char byte;
    while (readByte(stream, byte)) {
        if (byte == separators.escape)
            return sequence;
        sequence.append(byte);
    }
    throw std::runtime_error("Escape sequence is not closed");
}

bool fitsDB(const QByteArray& value)
{
    for (char byte : value)
        if (byte == 0x00 || byte == 0x02 || byte == 0x03 || byte == 0x04)
            return false;
    return true;
}

} // namespace

// F, S, T, R and E give the current separators, so the same sequence means a different byte under
// different Separators.
QByteArray unescape(const QByteArray& sequence, const Separators& separators)
{
    if (sequence == "F")
        return QByteArray(1, separators.field);
    if (sequence == "S")
        return QByteArray(1, separators.component);
    if (sequence == "T")
        return QByteArray(1, separators.subcomponent);
    if (sequence == "R")
        return QByteArray(1, separators.repetition);
    if (sequence == "E")
        return QByteArray(1, separators.escape);
    if (sequence == ".br")
        return QByteArray(1, '\n');
    // Highlighting on and off: display formatting, no part of the value.
    if (sequence == "H" || sequence == "N")
        return QByteArray();
    // Qt skips the leading X as a non-hex character, so X0D0A gives the bytes 0x0D 0x0A.
    if (sequence.startsWith('X'))
        return QByteArray::fromHex(sequence);
    return separators.escape + sequence + separators.escape;
}

// Outgoing values escape every separator and every control byte, so that no
// received value can end a frame or a segment, or add a field.
QByteArray escape(const QByteArray& value, const Separators& separators)
{
    if (value.isEmpty())
        return value;
    QByteArray result;
    result.reserve(static_cast<int>(value.size() * 1.1) + 1);
    auto escaped = [&](const char* text) {
        result.append(separators.escape);
        result.append(text);
        result.append(separators.escape);
    };
    for (char byte : value) {
        const auto code = static_cast<unsigned char>(byte);
        // Separators are tested before the control range, so a separator that is itself a control
        // byte still gets its named escape, and a line feed gets .br rather than X0A.
        if (byte == separators.field)
            escaped("F");
        else if (byte == separators.component)
            escaped("S");
        else if (byte == separators.subcomponent)
            escaped("T");
        else if (byte == separators.repetition)
            escaped("R");
        else if (byte == separators.escape)
            escaped("E");
        else if (byte == '\n')
            escaped(".br");
        else if (code < 0x20 || code == 0x7F) {
            // Two upper-case hex digits of the byte: 0x0D gives X0D and 0x7F gives X7F; the
            // trailing zero ends the string for append.
            const char hex[] = {'X', hexDigits[code >> 4], hexDigits[code & 0x0F], 0};
            escaped(hex);
        } else
            result.append(byte);
    }
    return result;
}

// A component with subcomponents writes only them, joined by the subcomponent separator, and its
// own value is then not written.
QByteArray encodeComponent(const Component& component, const Separators& separators)
{
    if (component.subcomponents.empty())
        return escape(component.value, separators);
    QByteArray result;
    for (std::size_t i = 0; i < component.subcomponents.size(); ++i) {
        if (i > 0)
            result.append(separators.subcomponent);
        result.append(escape(component.subcomponents[i].value, separators));
    }
    return result;
}

// Reads one component from just after the separator that opened it, stopping before the next
// component, field or repetition separator and pushing that byte back for the caller. For a&b^c it
// stores subcomponents a and b and leaves ^ next; for plain b it sets value to b.
void parseComponent(QBuffer& stream, const Separators& separators, Component& component)
{
    QByteArray part;
    char byte;
    while (readByte(stream, byte)) {
        if (byte == separators.component || byte == separators.field || byte == separators.repetition) {
            stream.ungetChar(byte);
            break;
        }
        if (byte == separators.subcomponent) {
            component.subcomponents.emplace_back(part);
            part.clear();
        } else if (byte == separators.escape) {
            part.append(unescape(readEscapeSequence(stream, separators), separators));
        } else {
            part.append(byte);
        }
    }
    // Once any subcomponent separator was seen, the last part is added even when empty, so a
    // trailing & gives an empty last subcomponent.
    if (component.subcomponents.empty())
        component.value = part;
    else
        component.subcomponents.emplace_back(part);
}

Subcomponent::Subcomponent(QByteArray value)
    : value(std::move(value))
{
}

Component::Component(QByteArray value)
    : value(std::move(value))
{
}

Component::Component(const std::vector<Subcomponent>& subcomponents)
    : subcomponents(subcomponents)
{
}

Component::Component(std::vector<Subcomponent>&& subcomponents)
    : subcomponents(std::move(subcomponents))
{
}

Field::Field(QByteArray value)
    : value(std::move(value))
{
}

Field::Field(const std::vector<Component>& components)
    : components(components)
{
}

Field::Field(std::vector<Component>&& components)
    : components(std::move(components))
{
}

Field::Field(Component&& component)
{
    components.push_back(std::move(component));
}

// Components, when present, are written instead of value; an empty field writes nothing.
QByteArray Field::encode(const Separators& separators) const
{
    if (components.empty())
        return escape(value, separators);
    QByteArray result;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0)
            result.append(separators.component);
        result.append(encodeComponent(components[i], separators));
    }
    return result;
}

void SegmentRaw::parseFromData(const QByteArray& data, const Separators& separators)
{
    QByteArray copy(data);
    QBuffer stream(&copy);
    stream.open(QIODevice::ReadOnly);
    std::size_t fieldIndex = 0;
    // Each pass reads one repetition, up to the next field or repetition separator, which is
    // pushed back and consumed at the end of the pass.
    do {
        Field repetition;
        QByteArray buffer;
        buffer.reserve(30);
        char byte;
        while (readByte(stream, byte)) {
            if (byte == separators.field || byte == separators.repetition) {
                stream.ungetChar(byte);
                break;
            }
            // The first component separator turns the bytes read so far into component 1, even
            // when empty, so ^b gives components "" and b.
            if (byte == separators.component) {
                if (repetition.components.empty())
                    repetition.components.emplace_back(buffer);
                Component next;
                parseComponent(stream, separators, next);
                repetition.components.push_back(std::move(next));
                buffer.clear();
            } else if (byte == separators.subcomponent) {
                Component component(buffer);
                component.subcomponents.emplace_back(buffer);
                parseComponent(stream, separators, component);
                repetition.components.push_back(std::move(component));
                buffer.clear();
            } else if (byte == separators.escape) {
                buffer.append(unescape(readEscapeSequence(stream, separators), separators));
            } else {
                buffer.append(byte);
            }
        }
        if (repetition.components.empty())
            repetition.value = buffer;
        if (fieldIndex == fields.size())
            fields.push_back({std::move(repetition)});
        else
            fields[fieldIndex].push_back(std::move(repetition));
        // A field separator moves on to the next position, a repetition separator stays on the
        // same one: a~b|c gives positions {a, b} and {c}. A field separator at the very end adds
        // no empty position, and empty data still yields one position holding one empty
        // repetition.
        if (readByte(stream, byte) && byte != separators.repetition)
            ++fieldIndex;
    } while (!stream.atEnd());
}

// Each position is led by the field separator, so positions {a, b} and {c} give |a~b|c with the
// defaults.
QByteArray SegmentRaw::encode(const Separators& separators) const
{
    QByteArray result;
    for (const std::vector<Field>& position : fields) {
        result.append(separators.field);
        for (std::size_t i = 0; i < position.size(); ++i) {
            if (i > 0)
                result.append(separators.repetition);
            result.append(position[i].encode(separators));
        }
    }
    return result;
}

// Looks at every repetition's value and at each of its component and subcomponent values, stopping
// at the first position holding a value that does not fit.
int SegmentRaw::firstFieldUnfitForDB() const
{
    for (std::size_t k = 0; k < fields.size(); ++k)
        for (const Field& repetition : fields[k]) {
            bool fits = fitsDB(repetition.value);
            for (const Component& component : repetition.components) {
                fits = fits && fitsDB(component.value);
                for (const Subcomponent& subcomponent : component.subcomponents)
                    fits = fits && fitsDB(subcomponent.value);
            }
            if (!fits)
                return static_cast<int>(k) + 1;
        }
    return 0;
}

QString Subcomponent::encodeDB() const { return STX + QString::fromUtf8(value) + ETX; }

QString Component::encodeDB() const
{
    QString result(STX);
    if (subcomponents.empty())
        result += QString::fromUtf8(value);
    else
        for (const Subcomponent& subcomponent : subcomponents)
            result += subcomponent.encodeDB();
    return result + ETX;
}

QString Field::encodeDB() const
{
    QString result(STX);
    if (components.empty())
        result += QString::fromUtf8(value);
    else
        for (const Component& component : components)
            result += component.encodeDB();
    return result + ETX;
}

// Positions follow each other with no separator between them, so a single position holding one
// plain repetition x gives STX STX x ETX ETX.
QString SegmentRaw::encodeDB() const
{
    QString result;
    for (const std::vector<Field>& position : fields) {
        result += STX;
        for (const Field& repetition : position)
            result += repetition.encodeDB();
        result += ETX;
    }
    return result;
}

void Subcomponent::parseDB(QBuffer& stream)
{
    char byte;
    while (readByte(stream, byte) && byte != etx)
        value.append(byte);
}

// Each nested STX opens a subcomponent; other bytes gather as the value, which is stored only once
// the closing ETX is read, so a stream ending early leaves value unset.
void Component::parseDB(QBuffer& stream)
{
    QByteArray buffer;
    char byte;
    while (readByte(stream, byte)) {
        if (byte == stx) {
            Subcomponent child;
            child.parseDB(stream);
            subcomponents.push_back(std::move(child));
        } else if (byte == etx) {
            value = buffer;
            return;
        } else {
            buffer.append(byte);
        }
    }
}

void Field::parseDB(QBuffer& stream)
{
    QByteArray buffer;
    char byte;
    while (readByte(stream, byte)) {
        if (byte == stx) {
            Component child;
            child.parseDB(stream);
            components.push_back(std::move(child));
        } else if (byte == etx) {
            value = buffer;
            return;
        } else {
            buffer.append(byte);
        }
    }
}

// Bytes before a position's STX are skipped, and inside a position only STX bytes matter, each
// opening one repetition until the position's ETX. A position with no repetitions is still added,
// keeping later positions at their numbers.
void SegmentRaw::parseDB(const QByteArray& data)
{
    QByteArray copy(data);
    QBuffer stream(&copy);
    stream.open(QIODevice::ReadOnly);
    char byte;
    while (!stream.atEnd()) {
        bool found = false;
        while (readByte(stream, byte))
            if (byte == stx) {
                found = true;
                break;
            }
        if (!found)
            return;
        std::vector<Field> position;
        while (readByte(stream, byte) && byte != etx) {
            if (byte == stx) {
                Field repetition;
                repetition.parseDB(stream);
                position.push_back(std::move(repetition));
            }
        }
        fields.push_back(std::move(position));
    }
}

// Every value at each level is decoded with from and encoded with to.
void recode(Field& repetition, const QTextCodec* from, const QTextCodec* to)
{
    auto convert = [&](QByteArray& value) { value = to->fromUnicode(from->toUnicode(value)); };
    convert(repetition.value);
    for (Component& component : repetition.components) {
        convert(component.value);
        for (Subcomponent& subcomponent : component.subcomponents)
            convert(subcomponent.value);
    }
}

} // namespace hl7

/*
 * Stores a number as a 64-bit integer scaled by ten to the digit count, with reserved values for
 * positive and negative infinity, not-a-number and indeterminate. Constructors and setters check
 * the digit count (1 to 18) first, then scale the input and turn out-of-range results into an
 * infinity. Comparisons align both values to the larger digit count and are false whenever either
 * side is non-finite. Addition and subtraction need equal digit counts and follow infinity
 * arithmetic, while the mixed operators convert to double or float first.
 */
#include "dicomweb/render/FixedPointDecimal.h"

#include <QtNumeric>

#include <cmath>

FixedPointDecimal::FixedPointDecimal(int number, int digitCount) : digits(digitCount), value(0), scale(1)
{
    setInteger(number);
}

FixedPointDecimal::FixedPointDecimal(double number, int digitCount) : digits(digitCount), value(0), scale(1)
{
    setDouble(number);
}

FixedPointDecimal::FixedPointDecimal(float number, int digitCount) : digits(digitCount), value(0), scale(1)
{
    setDouble(static_cast<double>(number));
}

// Sets the scale to 10^digits, so 3 digits give 1000; 18 is the largest count whose power fits in
// 64 bits. A count outside 1..18 marks the value not-a-number and leaves the scale as it was.
bool FixedPointDecimal::checkDigits()
{
    if (digits < 1 || digits > 18) {
        value = NotANumber;
        return false;
    }
    scale = 1;
    for (int i = 0; i < digits; ++i)
        scale *= 10;
    return true;
}

// A scaled value beyond ±MaxOrdinary is replaced by the matching infinity, and false tells the
// caller to stop.
bool FixedPointDecimal::checkBounds(long long scaled)
{
    if (scaled > MaxOrdinary) {
        value = PositiveInfinity;
        return false;
    }
    if (scaled < -MaxOrdinary) {
        value = NegativeInfinity;
        return false;
    }
    return true;
}

// Bounds the double product at ±10^18 before any integer cast. 2e15 with 3 digits gives 2e18 and
// becomes positive infinity.
bool FixedPointDecimal::checkBounds(double scaled)
{
    if (scaled > 1e18) {
        value = PositiveInfinity;
        return false;
    }
    if (scaled < -1e18) {
        value = NegativeInfinity;
        return false;
    }
    return true;
}

// Multiplies in unsigned arithmetic, then bounds-checks; 250 with 3 digits is stored as 250000.
void FixedPointDecimal::setInteger(long long number)
{
    if (!checkDigits())
        return;
    // Wraps only far beyond anything a window or a preset holds (3 digits).
    value = static_cast<qint64>(static_cast<quint64>(number) * static_cast<quint64>(scale));
    checkBounds(static_cast<long long>(value));
}

// Non-finite inputs map to the reserved values before any scaling. 1.2345 with 3 digits gives
// product 1234.5, stored as 1234 (1.234); −1.2345 gives −1234.
void FixedPointDecimal::setDouble(double number)
{
    if (!checkDigits())
        return;
    if (qIsNaN(number)) {
        value = NotANumber;
        return;
    }
    if (qIsInf(number)) {
        value = number > 0 ? PositiveInfinity : NegativeInfinity;
        return;
    }
    const double product = static_cast<double>(scale) * number;
    if (!checkBounds(product))
        return;
    value = static_cast<qint64>(product); // truncation toward zero, as the presets expect
}

bool FixedPointDecimal::isValid() const
{
    // Any of the four reserved values makes a number invalid.
    return value != PositiveInfinity && value != NegativeInfinity && value != NotANumber && value != Indeterminate;
}

// Indeterminate comes back as the NaN of ∞ − ∞. Ordinary values divide by the scale: 1234 at 3
// digits gives 1.234.
double FixedPointDecimal::toDouble() const
{
    switch (value) {
    case PositiveInfinity:
        return qInf();
    case NegativeInfinity:
        return -qInf();
    case NotANumber:
        return qQNaN();
    case Indeterminate:
        return qInf() - qInf();
    default:
        return static_cast<double>(value) / static_cast<double>(scale);
    }
}

float FixedPointDecimal::toFloat() const
{
    return static_cast<float>(toDouble());
}

// Brings both values to the larger digit count by multiplying the one with fewer digits by 10 per
// missing digit. 1.5 at 1 digit (15) against 1.5 at 3 digits (1500) becomes 1500 against 1500.
bool FixedPointDecimal::aligned(const FixedPointDecimal& other, qint64& mine, qint64& theirs) const
{
    if (!isValid() || !other.isValid())
        return false;
    mine = value;
    theirs = other.value;
    for (int i = digits; i < other.digits; ++i)
        mine *= 10;
    for (int i = other.digits; i < digits; ++i)
        theirs *= 10;
    return true;
}

bool FixedPointDecimal::operator==(const FixedPointDecimal& other) const
{
    qint64 a, b;
    return aligned(other, a, b) && a == b;
}

// With a non-finite operand every comparison, this one included, is false, so != is not the
// negation of ==.
bool FixedPointDecimal::operator!=(const FixedPointDecimal& other) const
{
    qint64 a, b;
    return aligned(other, a, b) && a != b;
}

bool FixedPointDecimal::operator>(const FixedPointDecimal& other) const
{
    qint64 a, b;
    return aligned(other, a, b) && a > b;
}

bool FixedPointDecimal::operator>=(const FixedPointDecimal& other) const
{
    qint64 a, b;
    return aligned(other, a, b) && a >= b;
}

bool FixedPointDecimal::operator<(const FixedPointDecimal& other) const
{
    qint64 a, b;
    return aligned(other, a, b) && a < b;
}

bool FixedPointDecimal::operator<=(const FixedPointDecimal& other) const
{
    qint64 a, b;
    return aligned(other, a, b) && a <= b;
}

// Two finite values add their scaled integers. Otherwise positive infinity wins unless it meets
// negative infinity, which gives indeterminate; then negative infinity wins, then not-a-number,
// and anything left is indeterminate.
FixedPointDecimal operator+(const FixedPointDecimal& a, const FixedPointDecimal& b)
{
    // Differing digit counts give a result built with 0 digits, which checkDigits marks
    // not-a-number.
    if (a.digits != b.digits)
        return FixedPointDecimal(0, 0);
    FixedPointDecimal result(0, a.digits);
    if (a.isValid() && b.isValid()) {
        // Both operands lie within +-10^18, so the sum cannot leave 64 bits.
        result.value = a.value + b.value;
        result.checkBounds(static_cast<long long>(result.value));
        return result;
    }
    using D = FixedPointDecimal;
    if (a.value == D::PositiveInfinity)
        result.value = b.value == D::NegativeInfinity ? D::Indeterminate : D::PositiveInfinity;
    else if (b.value == D::PositiveInfinity)
        result.value = a.value == D::NegativeInfinity ? D::Indeterminate : D::PositiveInfinity;
    else if (a.value == D::NegativeInfinity || b.value == D::NegativeInfinity)
        result.value = D::NegativeInfinity;
    else if (a.value == D::NotANumber || b.value == D::NotANumber)
        result.value = D::NotANumber;
    else
        result.value = D::Indeterminate;
    return result;
}

// Subtraction follows the same order with signs turned round: +∞ − +∞ and −∞ − −∞ are
// indeterminate, subtracting +∞ gives −∞, and subtracting −∞ gives +∞.
FixedPointDecimal operator-(const FixedPointDecimal& a, const FixedPointDecimal& b)
{
    if (a.digits != b.digits)
        return FixedPointDecimal(0, 0);
    FixedPointDecimal result(0, a.digits);
    if (a.isValid() && b.isValid()) {
        result.value = a.value - b.value;
        result.checkBounds(static_cast<long long>(result.value));
        return result;
    }
    using D = FixedPointDecimal;
    if (a.value == D::PositiveInfinity)
        result.value = b.value == D::PositiveInfinity ? D::Indeterminate : D::PositiveInfinity;
    else if (b.value == D::PositiveInfinity)
        result.value = D::NegativeInfinity;
    else if (a.value == D::NegativeInfinity)
        result.value = b.value == D::NegativeInfinity ? D::Indeterminate : D::NegativeInfinity;
    else if (b.value == D::NegativeInfinity)
        result.value = D::PositiveInfinity;
    else if (a.value == D::NotANumber || b.value == D::NotANumber)
        result.value = D::NotANumber;
    else
        result.value = D::Indeterminate;
    return result;
}

// These operators leave fixed point: the decimal is converted, and the arithmetic and its
// infinities and NaN follow plain double or float rules.
double operator+(const FixedPointDecimal& a, double b) { return a.toDouble() + b; }
double operator+(double a, const FixedPointDecimal& b) { return a + b.toDouble(); }
float operator+(const FixedPointDecimal& a, float b) { return a.toFloat() + b; }
float operator+(float a, const FixedPointDecimal& b) { return a + b.toFloat(); }
double operator-(const FixedPointDecimal& a, double b) { return a.toDouble() - b; }
float operator-(const FixedPointDecimal& a, float b) { return a.toFloat() - b; }
double operator*(const FixedPointDecimal& a, double b) { return a.toDouble() * b; }
double operator*(double a, const FixedPointDecimal& b) { return a * b.toDouble(); }
float operator*(const FixedPointDecimal& a, float b) { return a.toFloat() * b; }
float operator*(float a, const FixedPointDecimal& b) { return a * b.toFloat(); }
double operator/(const FixedPointDecimal& a, double b) { return a.toDouble() / b; }
float operator/(const FixedPointDecimal& a, float b) { return a.toFloat() / b; }

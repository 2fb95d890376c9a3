#pragma once

#include <QtGlobal>

// A decimal number held as a 64-bit integer scaled by 10^digits, with explicit
// infinities, not-a-number and an "indeterminate" value (opposite infinities
// combined). Window values and lookup-table points are kept in it so that
// presets compare and add exactly.
class FixedPointDecimal
{
public:
    static const qint64 PositiveInfinity = 9223372036854775807LL;
    static const qint64 NegativeInfinity = -9223372036854775807LL;
    static const qint64 NotANumber = -9223372036854775807LL - 1;
    static const qint64 Indeterminate = -9223372036854775807LL + 1;
    static const qint64 MaxOrdinary = 999999999999999999LL;

    FixedPointDecimal(int value, int digits);
    FixedPointDecimal(double value, int digits);
    FixedPointDecimal(float value, int digits);

    bool checkDigits();
    bool checkBounds(long long scaled);
    bool checkBounds(double scaled);
    void setInteger(long long number);
    void setDouble(double number);

    bool isValid() const;
    double toDouble() const;
    float toFloat() const;

    int getDigits() const { return digits; }
    qint64 getValue() const { return value; }
    qint64 getScale() const { return scale; }

    bool operator==(const FixedPointDecimal& other) const;
    bool operator!=(const FixedPointDecimal& other) const;
    bool operator>(const FixedPointDecimal& other) const;
    bool operator>=(const FixedPointDecimal& other) const;
    bool operator<(const FixedPointDecimal& other) const;
    bool operator<=(const FixedPointDecimal& other) const;

    friend FixedPointDecimal operator+(const FixedPointDecimal& a, const FixedPointDecimal& b);
    friend FixedPointDecimal operator-(const FixedPointDecimal& a, const FixedPointDecimal& b);

private:
    // Both values at the larger digit count; false when either is not valid.
    bool aligned(const FixedPointDecimal& other, qint64& mine, qint64& theirs) const;

    int digits;
    qint64 value;
    qint64 scale;
};

double operator+(const FixedPointDecimal& a, double b);
double operator+(double a, const FixedPointDecimal& b);
float operator+(const FixedPointDecimal& a, float b);
float operator+(float a, const FixedPointDecimal& b);
double operator-(const FixedPointDecimal& a, double b);
float operator-(const FixedPointDecimal& a, float b);
double operator*(const FixedPointDecimal& a, double b);
double operator*(double a, const FixedPointDecimal& b);
float operator*(const FixedPointDecimal& a, float b);
float operator*(float a, const FixedPointDecimal& b);
double operator/(const FixedPointDecimal& a, double b);
float operator/(const FixedPointDecimal& a, float b);

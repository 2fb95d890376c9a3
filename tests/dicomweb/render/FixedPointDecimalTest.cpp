/*
 * Tests a decimal that stores its value times 10 to the power of its digits in a 64-bit integer,
 * with reserved codes for NaN, both infinities and indeterminate. Construction is checked for
 * truncation, overflow and invalid digit counts. Arithmetic is checked against the special-value
 * rules and for operands with different digit counts. Comparisons are checked for aligning digits
 * and for failing whenever an operand is NaN or infinite.
 */
#include "dicomweb/render/FixedPointDecimal.h"

#include <gtest/gtest.h>

#include <QtNumeric>

namespace {

using D = FixedPointDecimal;

TEST(FixedPointDecimal, ConstructionStoresScaledValueOrSpecialValue)
{
    struct Case
    {
        const char* what;
        D decimal;
        qint64 value;
    };
    // Conversion truncates, so 1.005, held in binary just below itself, stores 1004; 0 or 19
    // digits give NotANumber, and magnitudes past the range become signed infinity.
    const Case cases[] = {
        {"int 5, 3 digits", D(5, 3), 5000},
        {"0 digits", D(5, 0), D::NotANumber},
        {"19 digits", D(5, 19), D::NotANumber},
        {"2.5", D(2.5, 3), 2500},
        {"-2.5", D(-2.5, 3), -2500},
        {"1.005 truncates", D(1.005, 3), 1004},
        {"float 0.29 truncates", D(0.29f, 3), 289},
        {"1e16 overflows", D(1e16, 3), D::PositiveInfinity},
        {"-1e16 overflows", D(-1e16, 3), D::NegativeInfinity},
        {"1e15 is exactly 1e18", D(1e15, 3), 1000000000000000000LL},
        {"NaN", D(qQNaN(), 3), D::NotANumber},
        {"-inf", D(-qInf(), 3), D::NegativeInfinity},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.decimal.getValue(), c.value) << c.what;
    EXPECT_EQ(D(5, 3).getScale(), 1000);
    EXPECT_DOUBLE_EQ(D(5, 3).toDouble(), 5.0);
    EXPECT_FALSE(D(5, 0).isValid());
}

TEST(FixedPointDecimal, ArithmeticFollowsTheSpecialValueRules)
{
    const D inf(qInf(), 3), minusInf(-qInf(), 3), nan(qQNaN(), 3), five(5, 3);
    // Opposite infinities give Indeterminate, which converts back to NaN; an infinity outweighs a
    // NaN operand; NaN with a finite operand stays NaN.
    EXPECT_EQ((inf + minusInf).getValue(), D::Indeterminate);
    EXPECT_TRUE(qIsNaN((inf + minusInf).toDouble()));
    EXPECT_EQ((inf - inf).getValue(), D::Indeterminate);
    EXPECT_EQ((five - minusInf).getValue(), D::PositiveInfinity);
    EXPECT_EQ((inf + nan).getValue(), D::PositiveInfinity);
    EXPECT_EQ((nan - inf).getValue(), D::NegativeInfinity);
    EXPECT_EQ((nan + five).getValue(), D::NotANumber);

    D big(0, 3);
    // 999999999999999 with 3 digits stores 999999999999999000, and adding 1 pushes the sum to
    // PositiveInfinity.
    big.setInteger(999999999999999LL);
    EXPECT_EQ(big.getValue(), 999999999999999000LL);
    EXPECT_EQ((big + D(1, 3)).getValue(), D::PositiveInfinity);

    // Operands with different digit counts are not aligned in addition, giving NotANumber with 0
    // digits.
    const D mixed = D(1, 3) + D(1, 1);
    EXPECT_EQ(mixed.getValue(), D::NotANumber);
    EXPECT_EQ(mixed.getDigits(), 0);
    EXPECT_EQ((D(7, 3) - D(2, 3)).getValue(), 5000);
    EXPECT_DOUBLE_EQ(D(2, 3) * 1.5, 3.0);
}

TEST(FixedPointDecimal, ComparisonsAlignDigitsAndFailOnInvalidOperands)
{
    const D nan(qQNaN(), 3), inf(qInf(), 3);
    // Comparison aligns digits, so 1.5 with 1 digit equals 1.5 with 3; any NaN or infinite operand
    // makes every comparison false, even !=.
    EXPECT_TRUE(D(1.5, 1) == D(1.5, 3));
    EXPECT_FALSE(D(1.5, 1) != nan);
    EXPECT_FALSE(D(1.5, 1) == nan);
    EXPECT_TRUE(D(2, 3) > D(1, 3));
    EXPECT_TRUE(D(1, 3) < D(2, 3));
    EXPECT_TRUE(D(2, 3) >= D(2, 1));
    EXPECT_TRUE(D(2, 3) <= D(2, 1));
    for (const D& other : {D(1, 3), inf}) {
        EXPECT_FALSE(inf == other);
        EXPECT_FALSE(inf != other);
        EXPECT_FALSE(inf < other);
        EXPECT_FALSE(other > inf);
    }
}

} // namespace

/*
 * Checks MoveContexts against fixed UID lists. propose turns a list of instances (SOP class,
 * stored transfer syntax) plus an optional preferred syntax into the presentation contexts to
 * propose. The expected lists show their order: implicit little endian for every class, then
 * explicit little endian for every class, then the preferred syntax for every class, then the
 * stored syntaxes, with no pair twice and at most maxContexts in all. sendingOrder gives the
 * syntaxes to try for one instance.
 */
#include "dicom/retrieve/MoveContexts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const QByteArray ct = "1.2.840.10008.5.1.4.1.1.2";
const QByteArray mr = "1.2.840.10008.5.1.4.1.1.4";
const QByteArray implicitLe = "1.2.840.10008.1.2";
const QByteArray explicitLe = "1.2.840.10008.1.2.1";
const QByteArray j2kLossless = "1.2.840.10008.1.2.4.90";
const QByteArray jpegLs = "1.2.840.10008.1.2.4.80";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Turns contexts into std::string pairs so EXPECT_EQ can print both vectors on a mismatch.
Pairs pairs(const std::vector<AssociationUser::ProposedContext>& contexts)
{
    Pairs out;
    for (const AssociationUser::ProposedContext& c : contexts)
        out.emplace_back(c.sopClassUid.toStdString(), c.transferSyntaxUid.toStdString());
    return out;
}

} // namespace

TEST(MoveContexts, ProposesUncompressedPreferredAndStoredSyntaxesPerClass)
{
    struct Case
    {
        const char* name;
        std::vector<MoveContexts::Instance> instances;
        QByteArray preferred;
        Pairs expected;
    };
    // In the second case the classes keep their order of first appearance (ct before mr). The
    // repeated ct/J2K instance adds nothing. The preferred J2K goes to both classes, while JPEG-LS
    // goes only to ct, the one class that stores it. An empty stored syntax, in the third case,
    // adds nothing beyond the two uncompressed contexts.
    const std::vector<Case> cases = {
        {"an uncompressed instance: no context twice",
         {{ct, implicitLe}},
         {},
         {{ct.toStdString(), implicitLe.toStdString()}, {ct.toStdString(), explicitLe.toStdString()}}},
        {"two classes, stored J2K and JPEG-LS, preferred J2K",
         {{ct, j2kLossless}, {ct, jpegLs}, {mr, implicitLe}, {ct, j2kLossless}},
         j2kLossless,
         {{ct.toStdString(), implicitLe.toStdString()},
          {mr.toStdString(), implicitLe.toStdString()},
          {ct.toStdString(), explicitLe.toStdString()},
          {mr.toStdString(), explicitLe.toStdString()},
          {ct.toStdString(), j2kLossless.toStdString()},
          {mr.toStdString(), j2kLossless.toStdString()},
          {ct.toStdString(), jpegLs.toStdString()}}},
        {"an instance whose stored syntax is not known",
         {{mr, QByteArray()}},
         {},
         {{mr.toStdString(), implicitLe.toStdString()}, {mr.toStdString(), explicitLe.toStdString()}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pairs(MoveContexts::propose(c.instances, c.preferred)), c.expected) << c.name;
}

TEST(MoveContexts, EveryClassKeepsImplicitLittleEndianWhenTheContextsRunOut)
{
    std::vector<MoveContexts::Instance> instances;
    // Seventy distinct classes, each with a stored syntax and a preferred one, ask for more
    // contexts than maxContexts allows.
    for (int i = 0; i < 70; ++i)
        instances.push_back({QByteArray("1.2.3.") + QByteArray::number(i), jpegLs});
    const std::vector<AssociationUser::ProposedContext> contexts = MoveContexts::propose(instances, j2kLossless);
    ASSERT_EQ(contexts.size(), MoveContexts::maxContexts);
    std::set<QByteArray> withImplicit;
    for (const AssociationUser::ProposedContext& c : contexts) {
        EXPECT_NE(c.transferSyntaxUid, jpegLs) << "a stored syntax before the uncompressed ones of every class";
        if (c.transferSyntaxUid == implicitLe)
            withImplicit.insert(c.sopClassUid);
    }
    // Because every class's implicit little endian context comes first, truncation cuts only later
    // contexts; all 70 classes keep one, so maxContexts is at least 70.
    EXPECT_EQ(withImplicit.size(), 70u);
}

TEST(MoveContexts, TriesPreferredThenCurrentThenUncompressed)
{
    struct Case
    {
        QByteArray current, preferred;
        std::vector<QByteArray> expected;
    };
    // Preferred first, then the current syntax, then the uncompressed syntaxes not yet listed,
    // explicit before implicit. A syntax that is both preferred and current appears once, and an
    // empty preferred syntax is skipped.
    const std::vector<Case> cases = {
        {j2kLossless, {}, {j2kLossless, explicitLe, implicitLe}},
        {implicitLe, j2kLossless, {j2kLossless, implicitLe, explicitLe}},
        {explicitLe, explicitLe, {explicitLe, implicitLe}},
        {jpegLs, implicitLe, {implicitLe, jpegLs, explicitLe}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MoveContexts::sendingOrder(c.current, c.preferred), c.expected)
            << c.current.constData() << " / " << c.preferred.constData();
}

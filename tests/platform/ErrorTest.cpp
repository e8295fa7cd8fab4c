/*
 * Takes Error through its property-list form and back, and checks the texts it makes for people
 * and for logs. The accepted form has a domain, a numeric code and optional user info, in which
 * another error may be nested; other shapes are refused and leave the receiving error null.
 */
#include "platform/Error.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(Error, RoundTripsThroughTheWireFormWithNestedErrors)
{
    Error inner = Error::posix(ENOENT, {{Error::FilePathKey, QStringLiteral("/etc/exports")}});
    Error outer(QStringLiteral("com.quorvel.error.privileged-operation"), 4,
                {{Error::LocalizedDescriptionKey, QStringLiteral("Could not write \u201c$1$\u201d.")},
                 {QStringLiteral("ResultArray"), QVariantList{1, QStringLiteral("x")}}});
    outer.setUnderlyingError(inner);

    // Going through real bytes, not just the tree, shows that the code, the texts and the list
    // survive being written and parsed.
    const QByteArray wire = PropertyList::toData(outer.toPropertyList(), PropertyList::Format::Binary);
    ASSERT_FALSE(wire.isEmpty());
    Error decoded;
    ASSERT_TRUE(Error::fromPropertyList(PropertyList::fromData(wire), &decoded));
    EXPECT_EQ(decoded, outer);
    EXPECT_EQ(decoded.underlyingError().code(), ENOENT);
    EXPECT_EQ(decoded.underlyingError().filePath(), QStringLiteral("/etc/exports"));
    EXPECT_EQ(decoded.localizedDescription(), QStringLiteral("Could not write \u201c$1$\u201d."));
}

TEST(Error, RefusesMalformedWireForms)
{
    // Each damaged map below starts as a copy of this one, which is itself accepted at the end, so
    // a refusal comes from the one entry that was changed.
    const QVariantMap good{{QStringLiteral("Domain"), QStringLiteral("d")}, {QStringLiteral("Code"), 1}};
    QVariantMap noDomain = good;
    noDomain.remove(QStringLiteral("Domain"));
    QVariantMap textCode = good;
    textCode.insert(QStringLiteral("Code"), QStringLiteral("1"));
    QVariantMap badInfo = good;
    badInfo.insert(QStringLiteral("UserInfo"), QVariantList());
    QVariantMap badUnderlying = good;
    badUnderlying.insert(QStringLiteral("UserInfo"), QVariantMap{{Error::UnderlyingErrorKey, 5}});
    // A chain of nested errors deeper than any real one.
    QVariantMap deep = good;
    // Each pass puts the chain so far inside a new error, so 40 passes give 40 nested errors below
    // the outermost.
    for (int i = 0; i < 40; ++i) {
        QVariantMap next = good;
        next.insert(QStringLiteral("UserInfo"), QVariantMap{{Error::UnderlyingErrorKey, deep}});
        deep = next;
    }
    const QVariant cases[] = {QVariant(), QVariant(5), noDomain, textCode, badInfo, badUnderlying, deep};
    for (const QVariant &plist : cases) {
        // It starts out filled, so being null afterwards shows that a refusal clears it.
        Error error(QStringLiteral("left"), 1);
        EXPECT_FALSE(Error::fromPropertyList(plist, &error));
        EXPECT_TRUE(error.isNull());
    }
    Error error;
    EXPECT_TRUE(Error::fromPropertyList(good, &error));
    EXPECT_EQ(error.code(), 1);
}

TEST(Error, PosixErrorsDescribeThemselves)
{
    const Error error = Error::posix(ENOTEMPTY);
    EXPECT_EQ(error.domain(), Error::POSIXDomain);
    EXPECT_EQ(error.code(), ENOTEMPTY);
    EXPECT_FALSE(error.localizedDescription().isEmpty());
    setError(nullptr, error); // a caller that did not ask for the error
}

// A domain is outside text as far as the description goes: one holding a place marker keeps it
// and the code and description still stand where they belong.
TEST(Error, DescriptionsKeepADomainThatHoldsAPlaceMarker)
{
    // If the domain were filled in first and the code by a second arg(), the "%2" inside the
    // domain would be taken for the code's place and give "org.example.7%3".
    const Error error(QStringLiteral("org.example.%2%3"), 7);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("The operation couldn\u2019t be completed. (org.example.%2%3 error 7.)"));
    EXPECT_EQ(error.description(),
              QStringLiteral("Error Domain=org.example.%2%3 Code=7 \"The operation couldn\u2019t be completed. (org.example.%2%3 error 7.)\""));
}

/*
 * Checks what mount requests keep when they are archived to bytes and read back. Each round trip
 * goes from an object to a variant, through the archiver to data, and through the unarchiver to a
 * new object of the class named in the archive. Requests encoded by their own classes show that
 * settings survive. Archives written key by key under a request's class name show how the decoder
 * treats absent keys, values of another kind and negative numbers. The tests share helpers but no
 * state.
 */
#include "model/NFSAutoMountRequest.h"
#include "platform/Error.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The decoder picks the factory by the class name recorded in the archive. That is how keys
// written by HandWrittenRequest end up being read by the real request class.
QHash<QString, KeyedUnarchiver::Factory> requestClasses()
{
    return {
        {QStringLiteral("QRVMountRequest"), [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return QRVMountRequest::initWithCoder(coder); }},
        {QStringLiteral("NFSMountRequest"), [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return NFSMountRequest::initWithCoder(coder); }},
        {QStringLiteral("NFSAutoMountRequest"), [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return NFSAutoMountRequest::initWithCoder(coder); }},
    };
}

// Request cannot be deduced from the argument, so callers name the class they expect. The checks
// inside do not stop the test: after a failure the cast still runs on whatever came back, which is
// why callers assert the returned pointer before using it.
template<class Request>
std::shared_ptr<Request> roundTrip(const QVariant &root)
{
    Error error;
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(root, &error);
    EXPECT_FALSE(data.isEmpty()) << error.localizedDescription().toStdString();
    const QVariant object = KeyedUnarchiver::unarchivedObject(data, requestClasses(), &error);
    EXPECT_TRUE(object.isValid()) << error.localizedDescription().toStdString();
    return ArchivableObject::cast<Request>(object);
}

// An archived object of a request class that holds only the keys the test writes, as archives
// of older versions and of other writers do.
class HandWrittenRequest : public ArchivableObject
{
public:
    // The function is stored and runs only when the archiver encodes the object, so anything it
    // captures must live until then.
    HandWrittenRequest(const char *className, std::function<void(KeyedArchiver &)> write)
        : m_className(QString::fromLatin1(className))
        , m_write(std::move(write))
    {
    }
    // The name given comes first and selects the factory. The classes between it and NSObject are
    // left out, unlike in the record of a real request.
    QStringList archiveClassNames() const override { return {m_className, QStringLiteral("NSObject")}; }
    void encodeWithCoder(KeyedArchiver &coder) const override { m_write(coder); }

private:
    QString m_className;
    std::function<void(KeyedArchiver &)> m_write;
};

// Uses the most derived class, so that keys read by its base classes, such as MountSpecifier and
// ReadSize, can be tested through it as well.
std::shared_ptr<NFSAutoMountRequest> handWritten(std::function<void(KeyedArchiver &)> write)
{
    return roundTrip<NFSAutoMountRequest>(
        ArchivableObject::toVariant(std::make_shared<HandWrittenRequest>("NFSAutoMountRequest", std::move(write))));
}

} // namespace

TEST(MountRequestArchive, RoundTripOfEachClass)
{
    auto automount = std::make_shared<NFSAutoMountRequest>();
    automount->setMountSpecifier(QStringLiteral("fileserver:/export"));
    automount->setIsNetAutoMount(true);
    automount->setSecurityMechanism(QStringLiteral("krb5i"));
    automount->setKerberosPrincipal(QStringLiteral("me@EXAMPLE"));
    automount->setMaxNumberOfGroups(64);
    automount->setTransportMode(-1);
    automount->setIsAllowingETypeAES128(true);
    automount->setEnforcesNamedAttributes(true);
    automount->setCreatesUnion(true);
    const auto back = roundTrip<NFSAutoMountRequest>(ArchivableObject::toVariant(automount));
    ASSERT_TRUE(back);
    // Comparing the property lists covers the settings made above together; the negative transport
    // mode is then checked on its own.
    EXPECT_EQ(back->propertyList(), automount->propertyList());
    EXPECT_EQ(back->transportMode(), -1);

    auto nfs = std::make_shared<NFSMountRequest>();
    // No mechanism must come back as no value, which differs from an empty text.
    nfs->setSecurityMechanism(std::nullopt);
    const auto nfsBack = roundTrip<NFSMountRequest>(ArchivableObject::toVariant(nfs));
    ASSERT_TRUE(nfsBack);
    // Shows that the object was made as the plain NFS class, not as the automount class derived
    // from it.
    EXPECT_EQ(nfsBack->className(), QStringLiteral("NFSMountRequest"));
    EXPECT_FALSE(nfsBack->securityMechanism().has_value());
    EXPECT_EQ(nfsBack->optionList(), nfs->optionList());

    auto generic = std::make_shared<QRVMountRequest>();
    generic->setIgnoresAccessTime(true);
    const auto genericBack = roundTrip<QRVMountRequest>(ArchivableObject::toVariant(generic));
    ASSERT_TRUE(genericBack);
    EXPECT_EQ(genericBack->propertyList(), generic->propertyList());
}

// Sizes and ports are 64 bits wide in the request but 32 in the archive, so only the low half
// survives: 2^32 becomes 0 and 2^32 + 1 becomes 1. With all bits set, the low half is -1 as a
// signed number, and widening it sets all 64 bits again.
TEST(MountRequestArchive, NumbersHoldThirtyTwoBits)
{
    auto request = std::make_shared<NFSMountRequest>();
    request->setReadSize(4294967296ull);
    request->setWriteSize(4294967297ull);
    request->setMountPortNumber(quint64(-1));
    const auto back = roundTrip<NFSMountRequest>(ArchivableObject::toVariant(request));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->readSize(), 0u);
    EXPECT_EQ(back->writeSize(), 1u);
    // Read back sign-extended, as older versions did.
    EXPECT_EQ(back->mountPortNumber(), quint64(-1));

    // The same widening without a setter involved: -2 in the archive reads as 2^64 - 2.
    const auto negative = handWritten([](KeyedArchiver &coder) { coder.encodeInt32(-2, QStringLiteral("ReadSize")); });
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->readSize(), quint64(-2));
}

TEST(MountRequestArchive, MissingKeysAndValuesOfAnotherKind)
{
    // Nothing but the specifier: a blank object, not a new request.
    const auto sparse = handWritten([](KeyedArchiver &coder) {
        coder.encodeObject(QStringLiteral("host:/x"), QStringLiteral("MountSpecifier"));
        coder.encodeObject(QStringLiteral("krb5"), QStringLiteral("Security"));
    });
    ASSERT_TRUE(sparse);
    // What is in the archive is read, and what is absent becomes false, 0 or an empty text.
    // QString() compares equal to any empty text, so these checks do not tell null from empty.
    EXPECT_EQ(sparse->mountSpecifier(), QStringLiteral("host:/x"));
    EXPECT_EQ(sparse->mountPoint(), QString());
    EXPECT_FALSE(sparse->blocksSIDFlags());
    EXPECT_FALSE(sparse->isSoftMount());
    EXPECT_FALSE(sparse->isNetAutoMount());
    EXPECT_EQ(sparse->mainNFSPortNumber(), 0u);
    EXPECT_EQ(sparse->securityMechanism(), QStringLiteral("krb5"));
    EXPECT_EQ(sparse->kerberosRealm(), QString());
    // An empty mount point is reported by validation, not taken for a valid request.
    Error error;
    EXPECT_FALSE(sparse->isValidGetError(&error));
    EXPECT_EQ(error.code(), 251);

    // A specifier of another kind reads as the empty text, which validation reports too.
    const auto wrongKind = handWritten([](KeyedArchiver &coder) {
        // The number is not turned into the text "42". In the same way the 7 under Security reads
        // as no mechanism at all.
        coder.encodeObject(42, QStringLiteral("MountSpecifier"));
        coder.encodeObject(QStringLiteral("/Volumes/x"), QStringLiteral("MountPoint"));
        coder.encodeObject(7, QStringLiteral("Security"));
    });
    ASSERT_TRUE(wrongKind);
    EXPECT_EQ(wrongKind->mountSpecifier(), QString());
    EXPECT_FALSE(wrongKind->securityMechanism().has_value());
    EXPECT_FALSE(wrongKind->isValidGetError(&error));
    // The same code as for the empty mount point above, although here the mount point is set and
    // the specifier is empty. The code alone does not say which of the two is at fault.
    EXPECT_EQ(error.code(), 251);

    // The Kerberos names are read only from archives that hold a realm.
    const auto withoutRealm = handWritten([](KeyedArchiver &coder) {
        coder.encodeObject(QStringLiteral("me"), QStringLiteral("Principal"));
        coder.encodeObject(QStringLiteral("nfs/host"), QStringLiteral("ServicePrincipal"));
    });
    ASSERT_TRUE(withoutRealm);
    EXPECT_EQ(withoutRealm->kerberosPrincipal(), QString());
    EXPECT_EQ(withoutRealm->kerberosNFSPrincipal(), QString());
    const auto withRealm = handWritten([](KeyedArchiver &coder) {
        coder.encodeObject(QStringLiteral("EXAMPLE"), QStringLiteral("Realm"));
        coder.encodeObject(QStringLiteral("me"), QStringLiteral("Principal"));
    });
    ASSERT_TRUE(withRealm);
    EXPECT_EQ(withRealm->kerberosRealm(), QStringLiteral("EXAMPLE"));
    EXPECT_EQ(withRealm->kerberosPrincipal(), QStringLiteral("me"));
    EXPECT_EQ(withRealm->kerberosNFSPrincipal(), QString());
    // filter() keeps each option that contains the text, so this also shows that no option whose
    // name merely ends in "principal" is written for the absent service principal.
    EXPECT_EQ(withRealm->optionList().filter(QStringLiteral("principal=")), QStringList{QStringLiteral("principal=me")});
}

// The names run from the object's own class up to NSObject, and the order is part of what is
// compared.
TEST(MountRequestArchive, ClassRecords)
{
    NFSAutoMountRequest request;
    EXPECT_EQ(request.archiveClassNames(), (QStringList{QStringLiteral("NFSAutoMountRequest"), QStringLiteral("NFSMountRequest"),
                                                        QStringLiteral("QRVMountRequest"), QStringLiteral("NSObject")}));
}

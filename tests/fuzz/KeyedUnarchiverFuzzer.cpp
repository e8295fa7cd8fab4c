// Keyed archives are document files anyone can hand us: any bytes must decode or fail with an
// error. The one allowed class reads every kind of key so that all coder calls are exercised.
// What decodes is archived again: the archiver writes the binary form from its own field lists,
// and that must be byte for byte what writing the archive's tree gives.
#include "platform/ArchivableObject.h"
#include "platform/ArchivedSet.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"
#include "platform/Uuid.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>

namespace {

class Probe : public ArchivableObject
{
public:
    QStringList archiveClassNames() const override { return {QStringLiteral("Probe"), QStringLiteral("NSObject")}; }
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        coder.encodeBool(flag, QStringLiteral("Flag"));
        coder.encodeInt32(small, QStringLiteral("Small"));
        coder.encodeInt64(large, QStringLiteral("Large"));
        coder.encodeDouble(real, QStringLiteral("Real"));
        coder.encodeObject(text, QStringLiteral("Text"));
        coder.encodeObject(texts, QStringLiteral("Texts"));
        coder.encodeObject(uuid.isValid() ? QVariant::fromValue(uuid) : QVariant(), QStringLiteral("UUID"));
        coder.encodeObject(QVariant::fromValue(set), QStringLiteral("Set"));
        coder.encodeObject(ArchivableObject::toVariant(child), QStringLiteral("Child"));
        coder.encodeObject(ArchivableObject::toVariantList(children), QStringLiteral("Children"));
        coder.encodeObject(any, QStringLiteral("Any"));
        coder.encodeObject(ArchivableObject::toVariantList(optional), QStringLiteral("Optional"));
    }

    static std::shared_ptr<Probe> initWithCoder(KeyedUnarchiver &coder)
    {
        if (coder.containsValueForKey(QStringLiteral("Nothing")))
            return nullptr;
        auto probe = std::make_shared<Probe>();
        probe->flag = coder.decodeBool(QStringLiteral("Flag"));
        probe->small = coder.decodeInt32(QStringLiteral("Small"));
        probe->large = coder.decodeInt64(QStringLiteral("Large"));
        probe->real = coder.decodeDouble(QStringLiteral("Real"));
        probe->text = coder.decodeString(QStringLiteral("Text"));
        probe->texts = coder.decodeArrayOfStrings(QStringLiteral("Texts"));
        probe->uuid = coder.decodeValueOfType<Uuid>(QStringLiteral("UUID"));
        probe->set = coder.decodeValueOfType<ArchivedSet>(QStringLiteral("Set"));
        probe->child = coder.decodeObjectOfClass<Probe>(QStringLiteral("Child"));
        probe->children = coder.decodeArrayOfObjectsOfClass<Probe>(QStringLiteral("Children"));
        Error caught;
        probe->any = coder.decodeObject(QStringLiteral("Any"), &caught);
        probe->optional = coder.decodeArrayOfObjectsOfClass<Probe>(QStringLiteral("Optional"), &caught);
        return probe;
    }

    bool flag = false;
    qint32 small = 0;
    qint64 large = 0;
    double real = 0;
    QString text;
    QStringList texts;
    Uuid uuid;
    ArchivedSet set;
    std::shared_ptr<Probe> child;
    QList<std::shared_ptr<Probe>> children;
    QList<std::shared_ptr<Probe>> optional;
    QVariant any;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    KeyedUnarchiver unarchiver(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    unarchiver.allowClass<Probe>(QStringLiteral("Probe"));
    QVariant root;
    Error error;
    if (!unarchiver.decodeTopLevelObject(QStringLiteral("root"), &root, &error)) {
        if (error.isNull())
            __builtin_trap(); // a failure must always say why
        return 0;
    }
    KeyedArchiver archiver;
    archiver.encodeObject(root, QStringLiteral("root"));
    const QByteArray written = archiver.encodedData(&error);
    if (written.isEmpty())
        return 0; // refused with an error (nested beyond the archiver's limit)
    if (written != PropertyList::toData(archiver.archiveDictionary(), PropertyList::Format::Binary))
        __builtin_trap();
    KeyedUnarchiver again(written);
    again.allowClass<Probe>(QStringLiteral("Probe"));
    again.decodeTopLevelObject(QStringLiteral("root"), &root, &error);
    return 0;
}

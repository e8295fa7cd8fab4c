#pragma once

#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QVariant>

#include <memory>

class ArchivableObject;
class KeyedArchiver;

using ArchivableObjectPtr = std::shared_ptr<ArchivableObject>;
Q_DECLARE_METATYPE(ArchivableObjectPtr)

// A model object that writes itself into a keyed archive (the platform's NSCoding).
//
// Reading goes through a factory registered with the unarchiver for the class name, by
// convention the class's static initWithCoder:
//
//     static std::shared_ptr<NFSClient> initWithCoder(KeyedUnarchiver &coder);
//     unarchiver.allowClass<NFSClient>(QStringLiteral("NFSClient"));
//
// A factory returns nullptr when the object cannot be recreated (an account that no longer
// exists): that object then decodes as nil, and an array holding it fails as a whole.
//
// Inside archived values (QVariant trees) an object travels as an ArchivableObjectPtr, so that
// plain property-list values and model objects mix in one tree (the document dictionary holds
// arrays of shares). toVariant and cast convert at the edges.
class ArchivableObject
{
public:
    virtual ~ArchivableObject() = default;

    // The class names recorded in the archive's class record: the object's own class first,
    // then its base classes up to "NSObject", e.g. {"NFSMountRequest", "QRVMountRequest",
    // "NSObject"}. A subclass writes QStringList{"Mine"} + Base::archiveClassNames().
    virtual QStringList archiveClassNames() const { return {QStringLiteral("NSObject")}; }
    virtual void encodeWithCoder(KeyedArchiver &coder) const = 0;

    template<class T>
    static QVariant toVariant(const std::shared_ptr<T> &object)
    {
        if (!object)
            return {};
        return QVariant::fromValue(ArchivableObjectPtr(object));
    }

    template<class T>
    static QVariantList toVariantList(const QList<std::shared_ptr<T>> &objects)
    {
        QVariantList list;
        list.reserve(objects.size());
        for (const auto &object : objects)
            list.append(toVariant(object));
        return list;
    }

    // The object in value when it is of class T (or derived from it), else nullptr.
    template<class T>
    static std::shared_ptr<T> cast(const QVariant &value)
    {
        if (value.metaType() != QMetaType::fromType<ArchivableObjectPtr>())
            return nullptr;
        return std::dynamic_pointer_cast<T>(value.value<ArchivableObjectPtr>());
    }

    static bool isObject(const QVariant &value)
    {
        return value.metaType() == QMetaType::fromType<ArchivableObjectPtr>();
    }
};

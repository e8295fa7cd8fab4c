#pragma once

#include "documents/ConfigurationTopic.h"

#include <QList>
#include <QString>

#include <memory>

// The topic classes by name, with their class answers, so that the document can decide which
// topics a mode shows and create them by name. The library's own classes are registered before
// the first use; a static library would drop self-registering initializers nobody refers to.
class ConfigurationTopicRegistry
{
public:
    struct TopicClass
    {
        QString className;
        std::unique_ptr<ConfigurationTopic> (*create)() = nullptr;
        bool (*isRelevantInConfigurationMode)(qint64 mode) = nullptr;
        bool (*isRelevantForServer)() = nullptr;
        bool (*needsInstancePerConnectedDirectoryNode)() = nullptr;
        bool (*isKeepingDocumentData)() = nullptr;
    };

    template<class T>
    static void registerTopicClass(const QString &className)
    {
        registerClass(TopicClass{className, [] { return std::unique_ptr<ConfigurationTopic>(ConfigurationTopic::create<T>()); },
            &T::isRelevantInConfigurationMode, &T::isRelevantForServer, &T::needsInstancePerConnectedDirectoryNode,
            &T::isKeepingDocumentData});
    }
    // Registering a name again replaces the earlier class; the order stays the first one's.
    static void registerClass(const TopicClass &topicClass);

    // In registration order.
    static QList<TopicClass> registeredClasses();
    static QStringList registeredClassNames();
    // Null for a name nobody registered.
    static const TopicClass *topicClassNamed(const QString &className);
    // A new, initialized topic of that class; nothing for an unknown name or a topic whose layout
    // cannot be loaded.
    static std::unique_ptr<ConfigurationTopic> createTopicOfClassNamed(const QString &className);

    // The class answers for a name, the base's (all NO) for an unregistered one.
    static bool classKeepsDocumentData(const QString &className);
    static bool classNeedsInstancePerConnectedDirectoryNode(const QString &className);
};

/*
 * Keeps one process-wide list of topic classes and finds entries in it by name. Public calls make
 * sure that the built-in topics are registered before they touch the list, so callers need no
 * setup step. Creation and the class answers look the entry up with topicClassNamed() and then
 * call the function pointer stored in it.
 */
#include "documents/ConfigurationTopicRegistry.h"

#include "documents/NFSAutoMountsTopic.h"
#include "documents/NFSClientStatsTopic.h"
#include "documents/NFSClientTopic.h"
#include "documents/NFSExportDefsTopic.h"
#include "documents/NFSExportsTopic.h"
#include "documents/NFSMountsTopic.h"
#include "documents/NFSServerStatsTopic.h"
#include "documents/NFSServerTopic.h"


namespace {

// The list is built on the first call, so a registration made during static initialization of
// another source file already finds it constructed.
QList<ConfigurationTopicRegistry::TopicClass> &classes()
{
    static QList<ConfigurationTopicRegistry::TopicClass> registered;
    return registered;
}

void add(const ConfigurationTopicRegistry::TopicClass &topicClass)
{
    // The loop variable is a non-const reference, so a class registered again is overwritten in
    // place and keeps its position.
    for (auto &known : classes()) {
        if (known.className == topicClass.className) {
            known = topicClass;
            return;
        }
    }
    classes().append(topicClass);
}

// The library's topics, in the order the outline lists them.
void registerBuiltInClasses()
{
    static bool done = false;
    if (done)
        return;
    // Set before the registrations, because each of them runs through registerClass(), which calls
    // this function again; set afterwards, the calls would recurse without end.
    done = true;
    ConfigurationTopicRegistry::registerTopicClass<NFSAutoMountsTopic>(QStringLiteral("NFSAutoMountsTopic"));
    ConfigurationTopicRegistry::registerTopicClass<NFSExportDefsTopic>(QStringLiteral("NFSExportDefsTopic"));
    ConfigurationTopicRegistry::registerTopicClass<NFSExportsTopic>(QStringLiteral("NFSExportsTopic"));
    ConfigurationTopicRegistry::registerTopicClass<NFSClientTopic>(QStringLiteral("NFSClientTopic"));
    ConfigurationTopicRegistry::registerTopicClass<NFSClientStatsTopic>(QStringLiteral("NFSClientStatsTopic"));
    ConfigurationTopicRegistry::registerTopicClass<NFSServerTopic>(QStringLiteral("NFSServerTopic"));
    ConfigurationTopicRegistry::registerTopicClass<NFSServerStatsTopic>(QStringLiteral("NFSServerStatsTopic"));
    ConfigurationTopicRegistry::registerTopicClass<NFSMountsTopic>(QStringLiteral("NFSMountsTopic"));
}

} // namespace

void ConfigurationTopicRegistry::registerClass(const TopicClass &topicClass)
{
    // The built-in topics go in first, so a caller's class under one of their names replaces the
    // built-in one instead of being overwritten by it later.
    registerBuiltInClasses();
    add(topicClass);
}

QList<ConfigurationTopicRegistry::TopicClass> ConfigurationTopicRegistry::registeredClasses()
{
    registerBuiltInClasses();
    return classes();
}

QStringList ConfigurationTopicRegistry::registeredClassNames()
{
    QStringList names;
    for (const TopicClass &topicClass : registeredClasses())
        names.append(topicClass.className);
    return names;
}

// The result points into the list itself, so use it before the next registration, which may move
// or replace the entry.
const ConfigurationTopicRegistry::TopicClass *ConfigurationTopicRegistry::topicClassNamed(const QString &className)
{
    registerBuiltInClasses();
    for (const TopicClass &topicClass : classes()) {
        if (topicClass.className == className)
            return &topicClass;
    }
    return nullptr;
}

std::unique_ptr<ConfigurationTopic> ConfigurationTopicRegistry::createTopicOfClassNamed(const QString &className)
{
    const TopicClass *topicClass = topicClassNamed(className);
    // An entry passed straight to registerClass() may lack a function pointer, hence the test
    // before the call.
    return topicClass && topicClass->create ? topicClass->create() : nullptr;
}

bool ConfigurationTopicRegistry::classKeepsDocumentData(const QString &className)
{
    const TopicClass *topicClass = topicClassNamed(className);
    return topicClass && topicClass->isKeepingDocumentData && topicClass->isKeepingDocumentData();
}

bool ConfigurationTopicRegistry::classNeedsInstancePerConnectedDirectoryNode(const QString &className)
{
    const TopicClass *topicClass = topicClassNamed(className);
    return topicClass && topicClass->needsInstancePerConnectedDirectoryNode
        && topicClass->needsInstancePerConnectedDirectoryNode();
}

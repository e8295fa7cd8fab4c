/*
 * Binds the selectors of the "qz4" set to the code that does the work: file and process operations
 * go to a file operations object, utilities and the privacy database to a utility runner. make()
 * is the way in and checks the set before it constructs anything. Both worker objects are built
 * anew for each call, so no state passes from one call to the next through them.
 */
#include "helper/QRVPrivilegedOperationSetImplementorQz4.h"

#include "helper/QRVPrivilegedFileOperations.h"
#include "helper/QRVPrivilegedTool.h"
#include "helper/QRVPrivilegedUtilityRunner.h"
#include "platform/Log.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"

std::unique_ptr<QRVPrivilegedOperationSetImplementor>
QRVPrivilegedOperationSetImplementorQz4::make(const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool)
{
    // A set with another code gets null here, which the tool's start-up probe takes as a fatal
    // mismatch.
    if (set.implementationCode() != QLatin1String("qz4"))
        return nullptr;
    // The constructor is private, so std::make_unique could not reach it; the plain new inside a
    // member can.
    return std::unique_ptr<QRVPrivilegedOperationSetImplementor>(new QRVPrivilegedOperationSetImplementorQz4(set, tool));
}

QRVPrivilegedOperationSetImplementorQz4::QRVPrivilegedOperationSetImplementorQz4(
    const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool)
    : QRVPrivilegedOperationSetImplementor(set, tool)
{
    // The request's block operation is set after construction, so the file operations are made
    // at call time.
    const auto files = [this] { return QRVPrivilegedFileOperations(concreteOperation()); };
    // The selector text is the lookup key and must match the set's derived selector character by
    // character, colons included. The lambda holds this object's pointer and is stored in this
    // object's own table, and the class cannot be copied, so the pointer stays that of the owner.
    addMethod(QStringLiteral("performOperationModifySystemfileWithArguments:"),
              [files](const QVariantList &arguments, const auto &) {
                  return files().performOperationModifySystemfileWithArguments(arguments);
              });
    addMethod(QStringLiteral("performOperationCreateFileobjectWithArguments:"),
              [files](const QVariantList &arguments, const auto &) {
                  return files().performOperationCreateFileobjectWithArguments(arguments);
              });
    addMethod(QStringLiteral("performOperationRenameFileobjectWithArguments:"),
              [files](const QVariantList &arguments, const auto &) {
                  return files().performOperationRenameFileobjectWithArguments(arguments);
              });
    // Operations with feedback have the longer selector ending in "feedbackConnection:" and pass
    // the connection on; the shorter ones ignore that parameter.
    addMethod(QStringLiteral("performOperationDeleteFileobjectsWithArguments:feedbackConnection:"),
              [files](const QVariantList &arguments, const auto &feedbackConnection) {
                  return files().performOperationDeleteFileobjectsWithArguments(arguments, feedbackConnection);
              });
    addMethod(QStringLiteral("performOperationSignalProcessWithArguments:"),
              [files](const QVariantList &arguments, const auto &) {
                  return files().performOperationSignalProcessWithArguments(arguments);
              });
    // Chosen once for all calls. The lambdas keep only the pointer, so the log has to outlive the
    // implementor.
    const Log *log = tool ? &tool->sysLog() : &Log::defaultLog();
    addMethod(QStringLiteral("performOperationExecuteUtilityWithArguments:feedbackConnection:"),
              [log](const QVariantList &arguments, const auto &feedbackConnection) {
                  return QRVPrivilegedUtilityRunner(*log).performOperationExecuteUtilityWithArguments(arguments,
                                                                                                     feedbackConnection);
              });
    addMethod(QStringLiteral("performOperationReadPrivacydatabaseWithArguments:"),
              [log](const QVariantList &arguments, const auto &) {
                  return QRVPrivilegedUtilityRunner(*log).performOperationReadPrivacydatabaseWithArguments(arguments);
              });
}

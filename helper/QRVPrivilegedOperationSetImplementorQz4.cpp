#include "helper/QRVPrivilegedOperationSetImplementorQz4.h"

#include "helper/QRVPrivilegedTool.h"
#include "helper/QRVPrivilegedUtilityRunner.h"
#include "platform/Log.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"

std::unique_ptr<QRVPrivilegedOperationSetImplementor>
QRVPrivilegedOperationSetImplementorQz4::make(const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool)
{
    if (set.implementationCode() != QLatin1String("qz4"))
        return nullptr;
    return std::unique_ptr<QRVPrivilegedOperationSetImplementor>(new QRVPrivilegedOperationSetImplementorQz4(set, tool));
}

QRVPrivilegedOperationSetImplementorQz4::QRVPrivilegedOperationSetImplementorQz4(
    const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool)
    : QRVPrivilegedOperationSetImplementor(set, tool)
{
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

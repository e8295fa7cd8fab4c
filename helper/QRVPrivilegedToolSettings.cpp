/*
 * Builds the helper's settings in layers: built-in defaults with the caller's client list, then a
 * property list below the system root, then environment variables. Each layer writes over the same
 * object, so the later source wins one value at a time, and a value of the wrong type or form
 * leaves the earlier one standing. The client list is replaced as a whole and not merged.
 */
#include "helper/QRVPrivilegedToolSettings.h"

#include "foundation/QRVTaskExecutor.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/ServiceAddress.h"
#include "platform/SystemLayout.h"

#include <QFileInfo>

namespace {

// Only texts count; any other value leaves the setting as it was.
void takeText(const QVariantMap &file, const QString &key, QString *setting)
{
    const QVariant value = file.value(key);
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
        *setting = value.toString();
}

void takeVariable(const char *name, QString *setting)
{
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty())
        *setting = value;
}

// A positive whole number, or the setting stays as it was.
void takeNumberVariable(const char *name, int *setting)
{
    bool ok = false;
    // Text such as "12x" and a number too large for an int, such as "3000000000", clear ok; "0"
    // and "-5" parse but fail the test below.
    const int value = qEnvironmentVariable(name).toInt(&ok);
    if (ok && value > 0)
        *setting = value;
}

} // namespace

QString QRVPrivilegedToolSettings::configurationPath(const QString &serviceIdentifier)
{
    return QStringLiteral("/Library/Preferences/%1.plist").arg(serviceIdentifier);
}

QRVPrivilegedToolSettings QRVPrivilegedToolSettings::load(const QString &serviceIdentifier,
                                                          const QStringList &defaultAuthorizedClients, const Log &log)
{
    QRVPrivilegedToolSettings settings;
    settings.authorizedClients = defaultAuthorizedClients;
    settings.serviceSocket = ServiceAddress::socketPathForService(serviceIdentifier);

    const QString path = configurationPath(serviceIdentifier);
    const QString location = SystemLayout::path(path);
    // An absent file is normal and logs nothing; the error below is kept for one that exists but
    // cannot be used.
    if (QFileInfo::exists(location)) {
        // A file that someone other than root could have written would let that someone choose
        // who may act as root.
        const QVariant file = QRVTaskExecutor::hasExecutableSafePermissionsAtPath(location)
                                  ? PropertyList::readFile(location)
                                  : QVariant();
        if (file.typeId() != QMetaType::QVariantMap) {
            log.error(QStringLiteral("The configuration %1 is ignored: it is unsafe or unreadable.").arg(path));
        } else {
            const QVariantMap values = file.toMap();
            takeText(values, AdministratorsGroupKey, &settings.administratorsGroup);
            takeText(values, AuthenticationServiceKey, &settings.authenticationService);
            takeText(values, ServiceSocketKey, &settings.serviceSocket);
            // A list takes the place of the default clients: one holding 7 and "/a" leaves just
            // "/a", and an empty one leaves no client. A value that is not a list keeps the
            // defaults.
            const QVariant clients = values.value(AuthorizedClientsKey);
            if (clients.typeId() == QMetaType::QVariantList) {
                QStringList paths;
                for (const QVariant &client : clients.toList()) {
                    if (client.typeId() == QMetaType::QString)
                        paths.append(client.toString());
                }
                settings.authorizedClients = paths;
            }
        }
    }

    takeVariable(AdministratorsGroupVariable, &settings.administratorsGroup);
    takeVariable(AuthenticationServiceVariable, &settings.authenticationService);
    takeVariable(ServiceSocketVariable, &settings.serviceSocket);
    // The limits have no key in the file, so the environment alone can change them.
    takeNumberVariable(RegistrationTimeLimitVariable, &settings.registrationTimeLimitMilliseconds);
    takeNumberVariable(ConnectionsPerUserVariable, &settings.maximumConnectionsPerUser);
    takeNumberVariable(ConnectionsVariable, &settings.maximumConnections);
    takeNumberVariable(FrameTimeLimitVariable, &settings.frameTimeLimitMilliseconds);
    takeNumberVariable(OperationsPerConnectionVariable, &settings.maximumOperationsPerConnection);
    // Empty parts are dropped, so "/a::/b" gives "/a" and "/b"; a path that contains a colon
    // cannot be given this way.
    const QString clients = qEnvironmentVariable(AuthorizedClientsVariable);
    if (!clients.isEmpty())
        settings.authorizedClients = clients.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return settings;
}

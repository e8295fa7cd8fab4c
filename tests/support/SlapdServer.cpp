/*
 * Builds a throwaway slapd installation in a temporary folder and runs it inside a private
 * network. The constructor works in a fixed order: hash the passwords, write slapd.conf and two
 * LDIF files, load each database offline with slapadd, then start the daemon and wait until its
 * local socket accepts. The first step that fails stores its reason in m_problem and returns,
 * which leaves m_running false. The helper programs run directly through QProcess; only slapd
 * itself goes through the network's launcher.
 */
#include "support/SlapdServer.h"

#include "support/PrivateNetwork.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString SchemaFolder = QStringLiteral("/etc/ldap/schema");

bool writeText(const QString &location, const QByteArray &text)
{
    QFile file(location);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Tells whether a server is listening by really connecting. The socket file alone proves nothing,
// as it exists from bind() on, before listen().
bool acceptsOnSocket(const QString &location)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(location);
    // The path must leave room for its terminating null, which the zeroed structure supplies: with
    // the 108 bytes of Linux, 107 characters still fit.
    if (size_t(path.size()) >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Gives the slapd.conf lines of one database. Its access rule names the group cn=admins,ou=groups
// below the same suffix, which peopleLDIF() creates, so the two must keep the same names.
QByteArray databaseSection(const QString &suffix, const QString &folder, bool readOnly)
{
    const QString admins = QStringLiteral("cn=admins,ou=groups,") + suffix;
    QString text = QStringLiteral("database mdb\nsuffix \"%1\"\ndirectory %2\nmaxsize 67108864\n").arg(suffix, folder);
    if (readOnly)
        text += QStringLiteral("readonly on\n");
    // The ordinary user sees at most two entries per search, as servers limit answers.
    text += QStringLiteral("limits dn.exact=\"uid=bob,ou=people,%1\" size=2\n").arg(suffix);
    // slapd uses the first access clause that matches an entry or attribute, so they run from
    // narrow to broad. With the last clause first, everyone could read the password hashes and no
    // administrator could write below ou=mounts.
    text += QStringLiteral("index objectClass eq\nindex uid eq\n"
                           "access to attrs=userPassword\n  by anonymous auth\n  by * none\n"
                           "access to dn.subtree=\"ou=mounts,%1\"\n"
                           "  by group/groupOfNames/member.exact=\"%2\" write\n  by * read\n"
                           "access to *\n  by * read\n")
                .arg(suffix, admins);
    return text.toUtf8();
}

// Parents come before their children, as the entries are added in file order. domainComponent must
// be the first part of the suffix: tarnwick for dc=tarnwick,dc=test. The text ends with a blank
// line, which closes the last record, so callers can append further records directly.
QByteArray peopleLDIF(const QString &suffix, const QString &domainComponent, const QString &adminHash,
                      const QString &userHash)
{
    return QStringLiteral("dn: %1\nobjectClass: dcObject\nobjectClass: organization\ndc: %2\no: %2\n\n"
                          "dn: ou=people,%1\nobjectClass: organizationalUnit\nou: people\n\n"
                          "dn: ou=groups,%1\nobjectClass: organizationalUnit\nou: groups\n\n"
                          "dn: ou=mounts,%1\nobjectClass: organizationalUnit\nou: mounts\n\n"
                          "dn: uid=admin,ou=people,%1\nobjectClass: account\nobjectClass: simpleSecurityObject\n"
                          "uid: admin\nuserPassword: %3\n\n"
                          "dn: uid=bob,ou=people,%1\nobjectClass: account\nobjectClass: simpleSecurityObject\n"
                          "uid: bob\nuserPassword: %4\n\n"
                          "dn: cn=admins,ou=groups,%1\nobjectClass: groupOfNames\ncn: admins\n"
                          "member: uid=admin,ou=people,%1\n\n")
        .arg(suffix, domainComponent, adminHash, userHash)
        .toUtf8();
}

} // namespace

SlapdServer::SlapdServer(PrivateNetwork &network, const QByteArray &extraLDIF)
{
    if (!network.isValid()) {
        m_problem = network.reason();
        return;
    }
    const QString folder = m_folder.path();
    // The mdb backend does not create its directory, so both must exist before slapadd runs.
    QDir().mkpath(folder + QStringLiteral("/main"));
    QDir().mkpath(folder + QStringLiteral("/readonly"));
    const QString adminHash = hashed(AdministratorPassword);
    const QString userHash = hashed(UserPassword);
    if (adminHash.isEmpty() || userHash.isEmpty()) {
        m_problem = QStringLiteral("slappasswd did not hash the passwords");
        return;
    }
    // The schemas are included in order of dependency, as cosine.schema builds on core.schema. The
    // global sizelimit lifts slapd's default of 500 entries; the limits line in each database
    // still holds the ordinary user to 2.
    QByteArray configuration = QStringLiteral("include %1/core.schema\ninclude %1/cosine.schema\n"
                                              "include %2/resources/directory/tarnwick-mounts.schema\n"
                                              "pidfile %3/slapd.pid\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                                              "sizelimit 100000\n")
                                   .arg(SchemaFolder, QStringLiteral(TARNWICK_SOURCE_DIR), folder)
                                   .toUtf8();
    // The database sections have to follow the global directives, since whatever comes after a
    // database line belongs to that database.
    configuration += databaseSection(Base, folder + QStringLiteral("/main"), false);
    configuration += databaseSection(ReadOnlyBase, folder + QStringLiteral("/readonly"), true);
    const QString configurationFile = folder + QStringLiteral("/slapd.conf");
    // This record can only get in through slapadd, because slapd refuses changes to a database
    // marked readonly.
    const QByteArray readOnlyRecord = QStringLiteral("dn: cn=%1,ou=mounts,%2\nobjectClass: tarnwickMount\ncn: %1\n"
                                                     "tarnwickVFSType: nfs\ntarnwickVFSLinkDir: /Network/frozen\n"
                                                     "tarnwickVFSOpts: ro\n\n")
                                          .arg(ReadOnlyRecordName, ReadOnlyBase)
                                          .toUtf8();
    if (!writeText(configurationFile, configuration)
        || !writeText(folder + QStringLiteral("/main.ldif"), peopleLDIF(Base, QStringLiteral("tarnwick"), adminHash, userHash) + extraLDIF)
        || !writeText(folder + QStringLiteral("/readonly.ldif"),
                      peopleLDIF(ReadOnlyBase, QStringLiteral("readonly"), adminHash, userHash) + readOnlyRecord)) {
        m_problem = QStringLiteral("cannot write the slapd configuration");
        return;
    }
    QByteArray output;
    // slapadd writes the database files directly, so both loads must be over before slapd opens
    // them. The -b option selects the database by its suffix.
    for (const auto &[base, ldif] : {std::pair{Base, QStringLiteral("main.ldif")}, std::pair{ReadOnlyBase, QStringLiteral("readonly.ldif")}}) {
        if (!run(QStringLiteral("/usr/sbin/slapadd"),
                 {QStringLiteral("-q"), QStringLiteral("-f"), configurationFile, QStringLiteral("-b"), base, QStringLiteral("-l"),
                  folder + QLatin1Char('/') + ldif},
                 &output)) {
            m_problem = QStringLiteral("slapadd failed: ") + QString::fromUtf8(output);
            return;
        }
    }
    const QString socket = folder + QStringLiteral("/ldapi");
    const QStringList arguments{QStringLiteral("-d"), QStringLiteral("0"), QStringLiteral("-f"), configurationFile,
                                QStringLiteral("-h"), QStringLiteral("ldap:/// ") + ldapiURI()};
    // A socket with a path in the file system is not bound to a network namespace, so this probe
    // works without entering the network.
    if (!m_daemon.start(network.launcher(), network.launcherArguments(QStringLiteral("/usr/sbin/slapd"), arguments), {},
                        folder + QStringLiteral("/slapd.log"))
        || !m_daemon.waitUntil([&] { return acceptsOnSocket(socket); })) {
        QFile log(folder + QStringLiteral("/slapd.log"));
        log.open(QIODevice::ReadOnly);
        m_problem = QStringLiteral("slapd did not start: ") + QString::fromUtf8(log.readAll());
        return;
    }
    m_running = true;
}

// Stops slapd while its files still exist: m_folder is destroyed, and the folder removed, only
// after this body.
SlapdServer::~SlapdServer()
{
    stop();
}

void SlapdServer::stop()
{
    if (m_daemon.pid() > 0)
        m_daemon.stop();
    m_running = false;
}

QString SlapdServer::ldapiURI() const
{
    return QStringLiteral("ldapi://") + QString::fromLatin1(QUrl::toPercentEncoding(m_folder.path() + QStringLiteral("/ldapi")));
}

// Succeeds only on a normal exit with code 0. On a nonzero exit output is still filled, with both
// channels merged, for the caller's message; when the program cannot start or takes over 30
// seconds, output stays untouched.
bool SlapdServer::run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return false;
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString SlapdServer::hashed(const QString &password)
{
    QByteArray output;
    if (!run(QStringLiteral("/usr/sbin/slappasswd"), {QStringLiteral("-s"), password}, &output))
        return QString();
    // The trailing newline has to go, or it would put a blank line into the LDIF and end the
    // record early.
    return QString::fromUtf8(output).trimmed();
}

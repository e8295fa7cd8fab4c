/*
 * Checks how registrations at an RPC port mapper become rows of program, version, protocol, port
 * and service name. Single mappings are converted directly; the other tests query loopback servers
 * chosen by the fixture's template argument, and pick out the rows of one program to compare them
 * with expected ones. Failing queries are judged by the empty optional, the resolved address and
 * the error lines caught in the log. Sink and tester are members of the fixture, so each test
 * starts with a new pair.
 */
#include "foundation/QRVRPCTester.h"

#include "support/CapturingLogSink.h"
#include "support/LoopbackRPCServerTest.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Whole maps are compared, so a missing or surplus key fails a test just as a wrong value does.
QVariantMap row(quint32 program, quint32 version, const char *protocol, quint32 port, const char *name)
{
    return QVariantMap{{QRVRPCTester::ProgramIDKey, quint64(program)},
                       {QRVRPCTester::VersionKey, quint64(version)},
                       {QRVRPCTester::ProtocolKey, QString::fromLatin1(protocol)},
                       {QRVRPCTester::PortKey, quint64(port)},
                       {QRVRPCTester::ServiceNameKey, QString::fromLatin1(name)}};
}

// The rows of one program, without their ports where those are the server's own choice.
QList<QVariantMap> rowsOfProgram(const QList<QVariantMap> &rows, quint32 program, bool keepPorts)
{
    QList<QVariantMap> found;
    // Each entry is a copy, so removing its port leaves the caller's rows as they were.
    for (QVariantMap entry : rows) {
        if (entry.value(QRVRPCTester::ProgramIDKey).toUInt() != program)
            continue;
        if (!keepPorts)
            entry.remove(QRVRPCTester::PortKey);
        found.append(entry);
    }
    return found;
}

} // namespace

TEST(QRVRPCTesterRows, ProtocolAndServiceNameOfAMapping)
{
    struct Case
    {
        quint32 program;
        quint32 protocol;
        QVariantMap expected;
    };
    // Protocols 17 and 6 get names. The other numbers are right-aligned in six places: 99 becomes
    // four spaces and two digits, while 1234567 keeps all seven digits.
    const Case cases[] = {
        {100000, 17, row(100000, 2, "UDP", 111, "portmapper")},
        {100003, 6, row(100003, 2, "TCP", 111, "nfs")},
        {100005, 99, row(100005, 2, "    99", 111, "mountd")},
        {100005, 1234567, row(100005, 2, "1234567", 111, "mountd")},
        {0x3ffffff0, 6, row(0x3ffffff0, 2, "TCP", 111, "")}, // no such program in the RPC database
    };
    for (const Case &item : cases)
        EXPECT_EQ(QRVRPCTester::rowForMapping(item.program, 2, item.protocol, 111), item.expected) << item.program;
}

// The real port mapper on loopback, one per suite.
template<RPCServerSet Servers>
class QRVRPCTesterServers : public LoopbackRPCServerTest<Servers>
{
protected:
    // Declared before the tester, so it is built first and outlives it.
    CapturingLogSink m_log;
    QRVRPCTester m_tester;
};

using QRVRPCTesterWithNFSServer = QRVRPCTesterServers<RPCServerSet::PortMapperAndNFSServer>;
using QRVRPCTesterWithPortMapperOnly = QRVRPCTesterServers<RPCServerSet::PortMapper>;
using QRVRPCTesterWithoutServers = QRVRPCTesterServers<RPCServerSet::None>;

TEST_F(QRVRPCTesterWithNFSServer, ListsPortMapperMountDaemonAndNFSWithTheirNames)
{
    QString resolved;
    const std::optional<QList<QVariantMap>> rows = m_tester.rpcInformationForHostSpecifier(QStringLiteral("127.0.0.1"), &resolved);
    ASSERT_TRUE(rows);
    EXPECT_EQ(resolved, QStringLiteral("127.0.0.1"));
    const QList<QVariantMap> portMapper = rowsOfProgram(*rows, 100000, true);
    EXPECT_TRUE(portMapper.contains(row(100000, 2, "TCP", 111, "portmapper")));
    EXPECT_TRUE(portMapper.contains(row(100000, 2, "UDP", 111, "portmapper")));
    const QList<QVariantMap> nfs = rowsOfProgram(*rows, 100003, true);
    EXPECT_TRUE(nfs.contains(row(100003, 3, "TCP", 2049, "nfs")));
    EXPECT_TRUE(nfs.contains(row(100003, 4, "TCP", 2049, "nfs")));
    const QList<QVariantMap> mountd = rowsOfProgram(*rows, 100005, false);
    // The daemon's port is not known beforehand. The expected row gets 0 only to lose the key
    // again, as the rows in mountd have none either.
    QVariantMap mountTCP = row(100005, 3, "TCP", 0, "mountd");
    mountTCP.remove(QRVRPCTester::PortKey);
    EXPECT_TRUE(mountd.contains(mountTCP));
    // The comparison above cannot notice a port of 0, so the ports are checked here with the rows
    // left whole.
    for (const QVariantMap &entry : rowsOfProgram(*rows, 100005, true))
        EXPECT_NE(entry.value(QRVRPCTester::PortKey).toUInt(), 0u);
}

TEST_F(QRVRPCTesterWithNFSServer, ResolvesAHostName)
{
    QString resolved;
    const std::optional<QList<QVariantMap>> rows = m_tester.rpcInformationForHostSpecifier(QStringLiteral("localhost"), &resolved);
    ASSERT_TRUE(rows);
    // The out parameter receives the numeric address, not the name that was passed in.
    EXPECT_EQ(resolved, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(rowsOfProgram(*rows, 100005, true).isEmpty());
}

TEST_F(QRVRPCTesterWithPortMapperOnly, ListsOnlyThePortMapper)
{
    const std::optional<QList<QVariantMap>> rows = m_tester.rpcInformationForHostSpecifier(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(rows);
    EXPECT_FALSE(rows->isEmpty());
    // Filtering must drop nothing, which shows that no other program is listed. Without the check
    // before it, two empty lists would pass.
    EXPECT_EQ(rowsOfProgram(*rows, 100000, true), *rows);
}

TEST_F(QRVRPCTesterWithoutServers, NothingListeningMeansNoContact)
{
    QString resolved;
    EXPECT_FALSE(m_tester.rpcInformationForHostSpecifier(QStringLiteral("127.0.0.1"), &resolved));
    // The address is reported although the call gives no rows, because resolving precedes
    // contacting.
    EXPECT_EQ(resolved, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(m_log.messages(LogLevel::Error), QStringList{QStringLiteral("Could not contact RPC port mapper.")});
}

TEST_F(QRVRPCTesterWithoutServers, ASilentPortMapperTimesOutAtTheLimit)
{
    const int silent = LoopbackRPCServers::openSilentPortMapper(SOCK_STREAM);
    ASSERT_GE(silent, 0);
    m_tester.setCallTimeLimit(std::chrono::milliseconds(400));
    QElapsedTimer timer;
    timer.start();
    const std::optional<QList<QVariantMap>> rows = m_tester.rpcInformationForHostSpecifier(QStringLiteral("127.0.0.1"));
    // Read before the socket is closed, so that only the query is timed.
    const qint64 elapsed = timer.elapsed();
    ::close(silent);
    EXPECT_FALSE(rows);
    EXPECT_EQ(m_log.messages(LogLevel::Error), QStringList{QStringLiteral("RPC portmapper did not respond.")});
    // The limit is 400 ms: a tester that gives up at once fails the lower bound, one that ignores
    // the limit fails the upper.
    EXPECT_GE(elapsed, 350);
    EXPECT_LT(elapsed, 3000);
}

// Inside the private network, so that no reverse lookup can leave the machine.
TEST_F(QRVRPCTesterWithoutServers, EmptyOrIPv6OnlyHostGivesNothing)
{
    // The preset text shows that a specifier that cannot be resolved leaves the out parameter
    // alone, unlike a host that merely refuses contact.
    QString resolved = QStringLiteral("untouched");
    EXPECT_FALSE(m_tester.rpcInformationForHostSpecifier(QString(), &resolved));
    EXPECT_FALSE(m_tester.rpcInformationForHostSpecifier(QStringLiteral("::1"), &resolved));
    EXPECT_EQ(resolved, QStringLiteral("untouched"));
    EXPECT_TRUE(m_log.contains(LogLevel::Error, QStringLiteral("QRVRPCTester: Could not resolve IPv4 address for specifier '::1'.")));
}

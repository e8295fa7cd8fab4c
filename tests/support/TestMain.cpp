// The main of every test program: a Qt application object on the offscreen platform, so that
// event loops, timers and widgets work without a display. Log lines of the tests and of the
// programs they start stay on standard error, where the tests read them, even on a machine whose
// journal would take them. The system bus is the one the loopback Avahi daemons of the program
// listen on (support/LoopbackAvahiDaemon), unless the program's launcher gave it a bus of its own:
// no test reaches the machine's own bus, and whichever test connects first leaves the D-Bus
// library, which keeps the address it read first, pointing where the later daemons are. The
// user's settings live in a temporary folder of the program for as long as it runs, so that a
// test that writes a setting without a scope of its own leaves nothing in the user's own folder.
#include "support/LoopbackAvahiDaemon.h"
#include "support/SettingsFolderScope.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_FORCE_STDERR_LOGGING"))
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
    if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", LoopbackAvahiDaemon::systemBusAddress());
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const SettingsFolderScope settings;
    return RUN_ALL_TESTS();
}

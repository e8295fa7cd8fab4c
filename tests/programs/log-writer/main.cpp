// Writes one line at each level of the log through the channel its two arguments name
// (subsystem and category), so that tests see where lines go and which rules let them through.
#include "platform/Log.h"

#include <QString>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const Log log(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]));
    for (const LogLevel level : {LogLevel::Debug, LogLevel::Info, LogLevel::Default, LogLevel::Error, LogLevel::Fault})
        log.write(level, QStringLiteral("line at %1").arg(Log::levelName(level)));
    return 0;
}

/*
 * Launches a program from the build folder and gathers its result; run() is start() followed by
 * finish(), which callers can use separately to act while the program runs.
 */
#include "support/StandInProgram.h"

#include "platform/SystemLayout.h"

#include <QProcessEnvironment>

QString StandInProgram::path(const QString &name)
{
    return QStringLiteral(TARNWICK_BINARY_DIR "/programs/") + name;
}

std::unique_ptr<QProcess> StandInProgram::start(const QString &name, const QStringList &arguments,
                                                const QString &systemRoot)
{
    auto process = std::make_unique<QProcess>();
    if (!systemRoot.isEmpty()) {
        // Starts from the test's own environment, because setProcessEnvironment() replaces the
        // whole set.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(SystemLayout::RootVariable), systemRoot);
        process->setProcessEnvironment(environment);
    }
    process->start(path(name), arguments);
    return process;
}

StandInProgram::Result StandInProgram::finish(QProcess &process)
{
    Result result;
    // A program that failed to start, crashed or timed out gives the default result, without
    // whatever it had written.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

StandInProgram::Result StandInProgram::run(const QString &name, const QStringList &arguments, const QString &systemRoot)
{
    // The temporary that owns the process lives until the end of this full expression, so finish()
    // can use it.
    return finish(*start(name, arguments, systemRoot));
}

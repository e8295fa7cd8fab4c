#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// Runs one of the stand-in system programs out of the build folder, as the system would run it
// from the system root, and collects what it wrote and its exit status.
class StandInProgram
{
public:
    struct Result
    {
        int status = -1; // -1 when it did not end normally within 30 s
        QString output;
        QString errors;
    };

    // The program's path in the build folder.
    static QString path(const QString &name);
    // Starts it; with a system root, the program gets that root through the environment.
    static std::unique_ptr<QProcess> start(const QString &name, const QStringList &arguments,
                                           const QString &systemRoot = QString());
    static Result finish(QProcess &process);
    static Result run(const QString &name, const QStringList &arguments, const QString &systemRoot = QString());
};

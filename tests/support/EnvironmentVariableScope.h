#pragma once

#include <QByteArray>

#include <optional>

// Sets (or, with no value, removes) an environment variable of the process for the life of the
// object, and then puts back what was there before, set or not. The process's environment is
// shared by every test of the program, so no test leaves a change of it behind.
class EnvironmentVariableScope
{
public:
    EnvironmentVariableScope(const char *name, const std::optional<QByteArray> &value)
        : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_previous = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvironmentVariableScope()
    {
        if (m_previous)
            qputenv(m_name, *m_previous);
        else
            qunsetenv(m_name);
    }

    EnvironmentVariableScope(const EnvironmentVariableScope &) = delete;
    EnvironmentVariableScope &operator=(const EnvironmentVariableScope &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_previous;
};

#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

// A real daemon (rpcbind, a test NFS server, avahi-daemon, slapd ...) started by a test in the
// foreground and stopped by its own process id. It dies with the test program, even when that
// crashes, so no daemon outlives its test.
class DaemonProcess
{
public:
    DaemonProcess() = default;
    ~DaemonProcess();

    DaemonProcess(const DaemonProcess &) = delete;
    DaemonProcess &operator=(const DaemonProcess &) = delete;

    // Starts program with arguments and extra "NAME=value" environment entries; its output goes
    // to logPath (discarded when empty). Returns false when it could not be started.
    bool start(const QString &program, const QStringList &arguments, const QStringList &environment = {},
               const QString &logPath = QString());

    // Before start(): the daemon gets a "/tmp" of its own, an empty one in a mount namespace of
    // its own (which needs root), in which only the folders of the machine's "/tmp" that hold
    // the given paths, or the build and source folders, are still seen where they are. Programs
    // that keep fixed names there (such as pam_wrapper's few working folders) then never meet
    // those of another test, and what a killed daemon leaves there goes with it. The daemon is
    // started through support/private-tmp, as the tests' PAM launcher starts its programs; when
    // that cannot set the folder up, the daemon ends at once with the reason in its log.
    void setPrivateTemporaryFolder(const QStringList &pathsKeptInView);

    // Polls ready every 20 ms until it holds, the daemon ends, or timeoutMs passes.
    bool waitUntil(const std::function<bool()> &ready, int timeoutMs = 10000);

    // SIGTERM, then SIGKILL after graceMs; reaps the process. Returns its wait status.
    int stop(int graceMs = 3000);

    pid_t pid() const { return m_pid; }
    bool isRunning();

    // True when something accepts TCP connections on 127.0.0.1:port.
    static bool isListeningOnTcp(quint16 port);

private:
    pid_t m_pid = -1;
    bool m_privateTemporaryFolder = false;
    QStringList m_pathsKeptInView;
    int m_status = 0;
};

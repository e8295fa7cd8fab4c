#pragma once

#include <QString>

#include <vector>

#include <sys/types.h>

// Holds every opening of one folder by one process in the kernel until the gate is opened, with
// fanotify's permission events (needs root): a test stops a daemon at a known point of its work,
// without stopping the rest of it, and lets it go on when the test is ready. Openings by other
// processes go through at once, as long as someone waits on the gate. Opening the gate, or its
// end, lets through everything held and everything after.
class FolderOpenGate
{
public:
    FolderOpenGate(const QString &folder, pid_t process);
    ~FolderOpenGate();

    FolderOpenGate(const FolderOpenGate &) = delete;
    FolderOpenGate &operator=(const FolderOpenGate &) = delete;

    // False, with the reason, when the folder could not be watched.
    bool isValid(QString *problem) const;

    // Waits until the process tries to open the folder and holds that opening; false when it did
    // not within timeoutMs.
    bool waitForHeldOpening(int timeoutMs = 20000);

    // Lets the held openings and every later one through.
    void open();

private:
    int m_descriptor = -1;
    pid_t m_process = -1;
    QString m_problem;
    std::vector<int> m_held;
};

#pragma once

#include <unistd.h>

// A file descriptor that is closed when it goes out of scope, so that no early return of the
// file operations leaks one in a helper that lives for many requests.
class QRVFileDescriptor
{
public:
    QRVFileDescriptor() = default;
    explicit QRVFileDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~QRVFileDescriptor() { reset(); }

    QRVFileDescriptor(const QRVFileDescriptor &) = delete;
    QRVFileDescriptor &operator=(const QRVFileDescriptor &) = delete;
    QRVFileDescriptor(QRVFileDescriptor &&other) noexcept
        : m_descriptor(other.release())
    {
    }
    QRVFileDescriptor &operator=(QRVFileDescriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    int get() const { return m_descriptor; }
    bool isValid() const { return m_descriptor >= 0; }
    int release()
    {
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        return descriptor;
    }
    void reset(int descriptor = -1)
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = descriptor;
    }

private:
    int m_descriptor = -1;
};

#pragma once

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// A blocking call about a location in the file system (statfs, getxattr ...) that must not keep
// its caller waiting: on a network mount whose server stopped answering such a call blocks for as
// long as the client retries, up to an hour. The call runs on a thread of its own and the caller
// waits at most the limit; a call that hung costs a parked thread, not the caller. A location whose
// call hung is not tried again until that call has returned, so that a dead server parks one
// thread, not one per question.
class BoundedFileSystemCall
{
public:
    explicit BoundedFileSystemCall(std::chrono::milliseconds limit);
    ~BoundedFileSystemCall();

    BoundedFileSystemCall(const BoundedFileSystemCall &) = delete;
    BoundedFileSystemCall &operator=(const BoundedFileSystemCall &) = delete;

    // The calls of this process about mount points, with a limit of two seconds: every question
    // about one mount point shares what is known of it, whichever call hung there.
    static BoundedFileSystemCall &shared();

    std::chrono::milliseconds limit() const { return m_limit; }

    // What call returned, or nothing when it did not return within the limit, when a call about
    // the location is still hung, or when no thread could be had for it. The call may outlive this
    // one and this object: it is handed everything it uses, never a reference to the caller's data.
    template <typename Call>
    auto run(const QByteArray &location, Call call) -> std::optional<std::invoke_result_t<Call &>>
    {
        using Result = std::invoke_result_t<Call &>;
        auto result = std::make_shared<std::optional<Result>>();
        if (!runDetached(location, [call = std::move(call), result]() mutable { result->emplace(call()); }))
            return std::nullopt;
        return std::move(*result);
    }

    // Whether a call about the location did not return within the limit and has not returned yet.
    bool isHung(const QByteArray &location) const;

private:
    struct Registry;

    // Runs work on a thread of its own; true when it finished within the limit.
    bool runDetached(const QByteArray &location, std::function<void()> work);

    std::chrono::milliseconds m_limit;
    // Shared with the threads of calls that hung, which may end after this object.
    std::shared_ptr<Registry> m_registry;
};

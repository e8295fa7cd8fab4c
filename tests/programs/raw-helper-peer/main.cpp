// A peer of the helper written apart from the project's client: plain sockets and frames laid out
// by hand, as an attacker would write one. It connects, is greeted, asks for the version once,
// and then exec's another program that goes on with the same connection:
//
//     raw-helper-peer exec SOCKET PROGRAM    prints "before: reply", then runs PROGRAM continue FD
//     raw-helper-peer continue FD            prints "after: reply" or "after: closed"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// {"Msg": "getVersionString", "Seq": 1} as a binary property list with one-byte offsets and
// references.
std::string versionRequest()
{
    const std::string objects[] = {
        std::string("\xd2\x01\x02\x03\x04", 5),
        std::string("\x53Msg"),
        std::string("\x53Seq"),
        std::string("\x5f\x10\x10getVersionString"),
        std::string("\x10\x01", 2),
    };
    std::string list = "bplist00";
    std::string table;
    for (const std::string &object : objects) {
        table += char(list.size());
        list += object;
    }
    const size_t tableOffset = list.size();
    list += table;
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = char(sizeof objects / sizeof objects[0]);
    trailer[31] = char(tableOffset);
    list += trailer;
    std::string frame(4, '\0');
    frame[3] = char(list.size());
    return frame + list;
}

bool readExactly(int descriptor, char *buffer, size_t length)
{
    while (length > 0) {
        const ssize_t count = ::read(descriptor, buffer, length);
        if (count <= 0)
            return false;
        buffer += count;
        length -= size_t(count);
    }
    return true;
}

// One whole frame, its contents skipped.
bool readFrame(int descriptor)
{
    unsigned char prefix[4];
    if (!readExactly(descriptor, reinterpret_cast<char *>(prefix), 4))
        return false;
    size_t length = size_t(prefix[0]) << 24 | size_t(prefix[1]) << 16 | size_t(prefix[2]) << 8 | prefix[3];
    std::string body(length, '\0');
    return readExactly(descriptor, body.data(), length);
}

bool askVersion(int descriptor)
{
    const std::string request = versionRequest();
    return ::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())
           && readFrame(descriptor);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "exec") == 0) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
        if (::connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || !readFrame(descriptor)) {
            std::printf("refused\n");
            return 1;
        }
        std::printf("before: %s\n", askVersion(descriptor) ? "reply" : "closed");
        std::fflush(stdout);
        const std::string number = std::to_string(descriptor);
        ::execl(argv[3], argv[3], "continue", number.c_str(), static_cast<char *>(nullptr));
        return 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "continue") == 0) {
        std::printf("after: %s\n", askVersion(std::atoi(argv[2])) ? "reply" : "closed");
        return 0;
    }
    return 64;
}

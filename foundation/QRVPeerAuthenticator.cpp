#include "foundation/QRVPeerAuthenticator.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

namespace {

// Answers every hidden prompt with the password; the helper has nobody to show anything else to.
int answerWithPassword(int count, const pam_message **messages, pam_response **responses, void *data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    const char *password = static_cast<const char *>(data);
    auto *answers = static_cast<pam_response *>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF)
            continue;
        answers[i].resp = ::strdup(password);
        if (!answers[i].resp) {
            for (int j = 0; j < i; ++j) {
                if (answers[j].resp) {
                    ::explicit_bzero(answers[j].resp, std::strlen(answers[j].resp));
                    std::free(answers[j].resp);
                }
            }
            std::free(answers);
            return PAM_BUF_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

} // namespace

QString QRVPeerAuthenticator::userNameForUID(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd *found = nullptr;
    // Password checks of different connections run side by side, but not every name-service
    // module answers lookups from several threads at once (nss_wrapper reloads its files into
    // shared state and may answer "no such user" meanwhile), which would refuse a right password.
    static std::mutex lookups;
    const std::lock_guard<std::mutex> lock(lookups);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

bool QRVPeerAuthenticator::authenticateUser(const QString &service, const QString &user, QByteArray password)
{
    bool accepted = false;
    // A password with a NUL in it could never be typed; it would be cut short below.
    if (!service.isEmpty() && !user.isEmpty() && !password.isEmpty() && !password.contains('\0')) {
        pam_conv conversation{answerWithPassword, password.data()};
        pam_handle_t *handle = nullptr;
        if (::pam_start(service.toLocal8Bit().constData(), user.toLocal8Bit().constData(), &conversation, &handle)
            == PAM_SUCCESS) {
            const int flags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
            accepted = ::pam_authenticate(handle, flags) == PAM_SUCCESS && ::pam_acct_mgmt(handle, flags) == PAM_SUCCESS;
            ::pam_end(handle, accepted ? PAM_SUCCESS : PAM_AUTH_ERR);
        }
    }
    ::explicit_bzero(password.data(), size_t(password.size()));
    return accepted;
}

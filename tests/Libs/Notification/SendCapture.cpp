/* The auth client's send replaced for the tests: every request recorded. */
#include "NotificationTestSupport.h"

namespace notificationtest {
std::vector<Sent> g_Sent;
std::string g_FailFor;
} // namespace notificationtest

// The linker's --wrap option sends calls here by mangled name, so extern "C" must keep that name
// from being mangled again. Both failure returns come before the push, so g_Sent lists accepted
// sends alone.
extern "C" int __wrap__Z30Auth_Client_SendNotificationExP11Auth_ClientPKhPKcS4_PKS4_i(Auth_Client *client,
                                                                           const uint8_t recipient[16],
                                                                           const char *subject, const char *body,
                                                                           const char *const *texts, int32_t count)
{
    (void)texts;
    (void)count;
    if (!client)
        return -1;
    char text[UUID_STRING_SIZE];
    uuid_ToString(recipient, text);
    if (notificationtest::g_FailFor == text)
        return -2;
    // A null subject or body becomes "", since std::string cannot be built from null.
    notificationtest::g_Sent.push_back({text, subject ? subject : "", body ? body : ""});
    return 0;
}

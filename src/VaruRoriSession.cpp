/* The core session "STRING(Core)", the children spawned from it, the home
 * network's "Network" answer and the core's push-button slot. */
#include "VaruRori.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/Services/Services.h"
#include "Libs/ota/OTA.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSession.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Answers JSON requests on the core session and on the home network, and looks after spawned child
// sessions and a single button. A core request is mapped to a scope, authorized and then handed to
// the handler for its method, which fills the reply; "Write" also passes settings to services and
// merges the rest into the stored configuration. Home network messages go through a gate first,
// and their answers are sent as messages over a live encrypted answer session instead of through
// the reply argument. Both paths read the shared g_VaruRori.
static const char *TAG = "VaruRori";

static const uint64_t HOME_REPLY_TIMEOUT = 2000;
static const int32_t HOME_REPLY_RETRIES = 1;
/* The longest POSIX rule a client may set; real rules are under 50. */
static const size_t VARURORI_TZ_MAX = 64;
/* Keys that change who the controller is or what it runs: owner level. */
static const char *const VARURORI_OWNER_KEYS[] = {"network", "id", "index", "software"};
/* Keys the core session never stores. */
static const char *const VARURORI_UNSTORED_KEYS[] = {"users", "owner", "rights"};

static const char *VaruRori_MethodText(const ComMessage *message)
{
    // A method of another type counts as none. The returned text is not copied and is usable while
    // the message lives.
    if (!message || message->method.type != STRING)
        return NULL;
    return (const char *)message->method.value;
}

int VaruRori_SpawnSession(ComValue *channel, const char *utilizer, wComSession **out)
{
    // Cleared before the checks, so a caller finds no stale pointer after an early return.
    if (out)
        *out = NULL;
    if (!channel || channel->type == NONE)
        return -3;
    wComSession *core = VaruRori_GetCoreSession();
    if (!core || !core->device)
        return -2;
    int result = wComSession_Spawn(core, utilizer, NULL, channel, NULL, out);
    // Spawn's -2 is passed on and so reads the same as a missing core or device; its other
    // failures become -1.
    return result == 0 ? 0 : result == -2 ? -2 : -1;
}

void VaruRori_UnSpawnSession(wComSession *session)
{
    if (!session)
        return;
    // The parent is tested first because a spawned child can have a device as well, and it must
    // leave through the parent that lists it. A session with neither is disposed directly.
    if (session->parent)
        wComSession_Unspawn(session->parent, session);
    else if (session->device)
        wComDevice_DestroySession(session->device, session);
    else
        wComSession_Dispose(session);
}

int VaruRori_RegisterButton(Button *button)
{
    if (!button)
        return -1;
    // There is one slot. Registering the same button twice also gives -2, so the trampoline is not
    // attached a second time.
    if (g_VaruRori.button)
        return -2;
    g_VaruRori.button = button;
    Button_Attach(button, OwnerTrust_UM_ButtonTrampoline, NULL);
    return 0;
}

int VaruRori_UnregisterButton(Button *button)
{
    if (!button)
        return -1;
    // Only the button in the slot can be released. An empty slot gives -2 too, since button is not
    // NULL here.
    if (g_VaruRori.button != button)
        return -2;
    Button_Detach(button, OwnerTrust_UM_ButtonTrampoline, NULL);
    g_VaruRori.button = NULL;
    return 0;
}

// Tests the form of the text without parsing the rule. "CET-1CEST,M3.5.0,M10.5.0/3" passes: a "/"
// is refused in first place only, because rules use it before a time.
int VaruRori_IsPosixTimeZone(const char *rule)
{
    if (!rule || !rule[0] || rule[0] == ':' || rule[0] == '/')
        return 0;
    // The scan stops at 65 characters, enough to tell an allowed 64 from a text that is too long.
    size_t length = strnlen(rule, VARURORI_TZ_MAX + 1);
    if (length > VARURORI_TZ_MAX)
        return 0;
    for (size_t i = 0; i < length; i++)
        if (!isprint((unsigned char)rule[i]))
            return 0;
    return 1;
}

/* "Discover" */

static const char *VaruRori_StateName(int32_t state)
{
    // Any state other than owned or pending reads as "unowned".
    return state == OWNERTRUST_STATE_OWNED ? "verified" : state == OWNERTRUST_STATE_PENDING ? "pending" : "unowned";
}

/* Owners' mail addresses are personal data: only an owner-level sender
 * sees them; everyone else gets the entries with an empty mail. */
static json_t *VaruRori_OwnerList(int showMail)
{
    json_t *owners = json_array();
    int32_t count = OwnerTrust_OwnerCount();
    for (int32_t i = 0; i < count; i++) {
        OwnerTrustOwnerInfo info;
        memset(&info, 0, sizeof(info));
        // An entry that cannot be read is skipped, so the array may be shorter than the owner
        // count.
        if (OwnerTrust_GetOwner(i, &info) != 0)
            continue;
        json_array_append_new(owners, json_pack("{s:s, s:s, s:i, s:s}", "uuid", info.uuid.text, "mail",
                                                showMail ? info.mail : "", "keyType", (int)info.keyType, "state",
                                                info.state == 2 ? "verified" : "pending"));
    }
    return owners;
}

static json_t *VaruRori_Ownership(ComMessage *message)
{
    json_t *ownership = json_object();
    json_object_set_new(ownership, "state", json_string(VaruRori_StateName(OwnerTrust_GetState())));
    uuid owner;
    memset(&owner, 0, sizeof(owner));
    // Without an owner id the key is still set, with an empty text.
    json_object_set_new(ownership, "owner", json_string(OwnerTrust_GetOwnerId(&owner) == 0 ? owner.text : ""));
    json_object_set_new(ownership, "deniedCerts", json_integer(OwnerTrust_CloudSync_GetDeniedCerts()));
    // "Discover" itself needs access level, so owner level is asked separately here, once for the
    // whole list.
    int showMail = OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) == 1;
    json_object_set_new(ownership, "owners", VaruRori_OwnerList(showMail));
    // One bit per capability, lowest first: 5 (binary 0101) reports multiOwner and
    // resetRequiredForNewOwner as true and the other two as false.
    uint32_t bits = OwnerTrust_Module_Capabilities();
    json_t *capabilities = json_pack("{s:i, s:b, s:b, s:b, s:b}", "v", 1, "multiOwner", (int)(bits & 1),
                                     "ownerAddOverSession", (int)((bits >> 1) & 1), "resetRequiredForNewOwner",
                                     (int)((bits >> 2) & 1), "transfer", (int)((bits >> 3) & 1));
    if (capabilities)
        json_object_set_new(ownership, "capabilities", capabilities);
    return ownership;
}

static int VaruRori_Discover(ComMessage *message, json_t **reply)
{
    // A location is shown only when it is a string; null or an object becomes "". The "o" in the
    // pack format hands the ownership object to the reply, so it is not released here.
    json_t *location = json_object_get(g_VaruRori.config, "location");
    *reply = json_pack("{s:s, s:s, s:o}", "name", JSON_getString(g_VaruRori.config, "name", "No name", NULL),
                       "location", json_is_string(location) ? json_string_value(location) : "", "ownership",
                       VaruRori_Ownership(message));
    return 0;
}

// Mixes live state with constants: "ota" follows g_OTA and "cloud" follows VaruRori_AuthSessionUp,
// while revision, pro and wifi are fixed values.
static int VaruRori_Hardware(json_t **reply)
{
    *reply = json_pack("{s:s, s:{s:s, s:i, s:b}, s:{s:i, s:b, s:s}, s:{s:b, s:b}}", "name",
                       JSON_getString(g_VaruRori.config, "name", "Vexa Device", NULL), "hardware", "type",
                       VARURORI_DEVICE_TYPE, "revision", 1, "pro", 0, "software", "version",
                       (int)VARURORI_SOFTWARE_VERSION, "ota", g_OTA != NULL, "channel",
                       JSON_getString(g_VaruRori.config, "software/channel", "stable", NULL), "connection", "cloud",
                       VaruRori_AuthSessionUp(), "wifi", 0);
    return 0;
}

/* "Read" */

/* An owner-gated service's settings are read at owner level on its own
 * session; "Read" shows them on the same terms, asked once per request. */
static json_t *VaruRori_ServicesData(ComMessage *message)
{
    json_t *data = json_array();
    // -1 means not asked yet. The first owner-gated service turns it into 0 or 1, and a list
    // without such a service causes no owner check.
    int owner = -1;
    LinkedList *services = Services_GetList();
    for (LinkedListNode *node = services ? services->head : NULL; node; node = node->next) {
        Service *service = (Service *)node->data;
        if (service->ownerGated && owner < 0)
            owner = OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) == 1;
        if (service->ownerGated && !owner)
            continue;
        json_t *settings = Service_GetConfig(service);
        // A service with an empty settings object gets no entry. The reference is dropped here
        // because the pack below, which would take it over, is skipped.
        if (json_is_object(settings) && json_object_size(settings) == 0) {
            json_decref(settings);
            settings = NULL;
        }
        if (settings)
            json_array_append_new(data, json_pack("{s:s, s:o}", "type", service->uuid.text, "config", settings));
    }
    return data;
}

static int VaruRori_Read(ComMessage *message, json_t **reply)
{
    json_t *config = NULL;
    // Reads the stored files only when no document is in memory; otherwise this is a new reference
    // to the live one.
    VaruRori_ReadConfig(&config);
    // The copy is needed because "services_data" is added below; on the live document it would be
    // stored with the next configuration write.
    json_t *copy = config ? json_deep_copy(config) : NULL;
    json_decref(config);
    if (!copy)
        return -1;
    json_object_set_new(copy, "services_data", VaruRori_ServicesData(message));
    *reply = copy;
    return 0;
}

/* "Write" */

static void VaruRori_WriteServiceData(ComMessage *message, json_t *element)
{
    const char *type = json_string_value(json_object_get(element, "type"));
    json_t *config = json_object_get(element, "config");
    Service *service = NULL;
    // An incomplete element or an unknown service is skipped without an error to the sender, and
    // the remaining elements are still handled.
    if (!type || !json_is_object(config) || Services_Get(type, &service) != 0)
        return;
    if (service->ownerGated && OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) != 1) {
        NLOG_WRN(TAG, "Write: refused config for owner-gated service %s", type);
        return;
    }
    // A negative result is logged and does not stop the write.
    int result = Service_SetConfig(service, config);
    if (result < 0)
        NLOG_ERR(TAG, "Failed to set config for service %s: %i", type, result);
}

static void VaruRori_WriteServicesData(ComMessage *message, json_t *request)
{
    json_t *data = json_object_get(request, "services_data");
    if (json_is_array(data)) {
        size_t index;
        json_t *element;
        json_array_foreach (data, index, element)
            VaruRori_WriteServiceData(message, element);
    }
    // Removed even when it is not an array, or the merge would put it into the stored
    // configuration.
    json_object_del(request, "services_data");
}

/* The owner-level keys leave the request unless the sender is an owner;
 * the rest is still stored, as for an owner-gated service's settings. */
static void VaruRori_DropOwnerKeys(ComMessage *message, json_t *request)
{
    int owner = -1;
    for (const char *key : VARURORI_OWNER_KEYS) {
        // A key sent as JSON null counts as present, because json_object_get returns a value for
        // it, so it is subject to the owner check as well.
        if (!json_object_get(request, key))
            continue;
        if (owner < 0)
            owner = OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_OWNER) == 1;
        if (!owner) {
            NLOG_WRN(TAG, "Write: \"%s\" needs owner level, left unchanged", key);
            json_object_del(request, key);
        }
    }
}

/* A "timezone" that carries a "TZ" must carry a POSIX rule: the text goes
 * into the environment, where a ":" or "/" would name a file to read. */
static int VaruRori_CheckTimeZone(json_t *request)
{
    json_t *zone = json_object_get(request, "timezone");
    if (!zone)
        return 0;
    if (!json_is_object(zone))
        return -1;
    json_t *rule = json_object_get(zone, "TZ");
    // A "timezone" without "TZ" is accepted. Once "TZ" is there it must be a string, so null is
    // refused.
    if (!rule)
        return 0;
    return json_is_string(rule) && VaruRori_IsPosixTimeZone(json_string_value(rule)) ? 0 : -1;
}

static int VaruRori_Write(ComMessage *message, json_t *request, json_t **reply)
{
    if (!json_is_object(request))
        return -1;
    // Tested before anything is applied, so a refused rule leaves services and configuration
    // unchanged.
    if (VaruRori_CheckTimeZone(request) != 0) {
        *reply = json_string("Invalid time zone: a POSIX TZ rule is expected");
        return -1;
    }
    // Keys are stripped below; working on a copy leaves the caller's request whole.
    json_t *changes = json_deep_copy(request);
    if (!changes)
        return -1;
    // Service settings are applied before the configuration is stored, and they stay applied when
    // that later write fails.
    VaruRori_WriteServicesData(message, changes);
    for (const char *key : VARURORI_UNSTORED_KEYS)
        json_object_del(changes, key);
    // Must come before the merge in VaruRori_UpdateConfig, which takes over whatever keys are
    // left.
    VaruRori_DropOwnerKeys(message, changes);
    // The text may belong to changes, so changes is released only after setenv has copied it.
    const char *rule = JSON_getString(changes, "timezone/TZ", NULL, NULL);
    // Merges into a copy of the current document, so keys missing from the request keep their
    // values.
    int result = VaruRori_UpdateConfig(changes);
    if (result != 0) {
        json_decref(changes);
        *reply = json_string("VaruRori_WriteConfig failed");
        return result;
    }
    // The running time zone follows only after a successful write. tzset makes the C library take
    // up the new TZ.
    if (rule) {
        setenv("TZ", rule, 1);
        tzset();
    }
    // The reply below is a further reference to the live configuration, not a copy: changing it
    // would change the settings in memory.
    json_decref(changes);
    *reply = json_incref(g_VaruRori.config);
    return 0;
}

/* Rights */

static int VaruRori_GetRights(json_t **reply)
{
    const char *text = NULL;
    uint32_t length = 0;
    const char *rights = OwnerTrust_GetRights(&text, &length);
    // The pack reads up to a terminator, so the text is used only when one lies within its length;
    // otherwise the rights read as "".
    int terminated = rights && length > 0 && memchr(rights, 0, length) != NULL;
    *reply = json_pack("{s:i, s:s}", "result", 0, "rights", terminated ? rights : "");
    return 0;
}

static const char *VaruRori_RightsError(int code)
{
    // Codes other than -1 and -2 are reported as "persist_failed".
    return code == -1 ? "malformed" : code == -2 ? "too_large" : "persist_failed";
}

static int VaruRori_SetRights(json_t *request, json_t **reply)
{
    // A request without "rights" is handled like one with an empty text.
    const char *text = JSON_getString(request, "rights", "", NULL);
    int result = OwnerTrust_Rights_SetString(text);
    if (result != 0) {
        NLOG_WRN(TAG, "SetRights: %i", result);
        *reply = json_pack("{s:i, s:s}", "result", result, "error", VaruRori_RightsError(result));
        // The handler still returns 0: the refusal travels in the reply's "result" and "error".
        // After success the reply is read back through VaruRori_GetRights.
        return 0;
    }
    return VaruRori_GetRights(reply);
}

static int32_t VaruRori_MethodScope(const char *method)
{
    // An unknown method falls under access level, so a sender without access gets -403 and does
    // not learn whether the method exists.
    return strcmp(method, "GetRights") == 0 || strcmp(method, "SetRights") == 0 ? OWNERTRUST_SCOPE_OWNER
                                                                                : OWNERTRUST_SCOPE_ACCESS;
}

int VaruRori_JSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)context;
    (void)now;
    const char *method = VaruRori_MethodText(message);
    if (!method)
        return -1;
    // Asked before the dispatch, so handlers can rely on the scope; those that show or change
    // owner data ask for owner level themselves.
    if (OwnerTrust_AuthorizeMessage(message, VaruRori_MethodScope(method)) != 1)
        return -403;
    if (strcmp(method, "Discover") == 0)
        return VaruRori_Discover(message, reply);
    if (strcmp(method, "Hardware") == 0)
        return VaruRori_Hardware(reply);
    if (strcmp(method, "Read") == 0)
        return VaruRori_Read(message, reply);
    if (strcmp(method, "Write") == 0)
        return VaruRori_Write(message, request, reply);
    if (strcmp(method, "GetRights") == 0)
        return VaruRori_GetRights(reply);
    if (strcmp(method, "SetRights") == 0)
        return VaruRori_SetRights(request, reply);
    *reply = json_string("Unknown method");
    return -1;
}

/* A hook answering 3 to the core's event 1 refuses the new encrypted
 * session. */
int VaruRori_SessionEvent(EventHooks *hooks, int event, EventHook *hook, void *session)
{
    (void)hooks;
    (void)hook;
    // Only new answer sessions are put to the core's hooks; other events pass with 0.
    if (event != wComSessionEvent_NEW_ANSWER_SESSION)
        return 0;
    return EventHooks_NewEvent(&g_VaruRori.hooks, 1, session) == 3 ? -1 : 0;
}

/* The home network */

int VaruRori_HomeNetwork_Gate(ComMessage *message)
{
    // The home network is named by the device id itself, not by g_VaruRori.networkId.
    ComValue home;
    ComID_ToComValue(&g_VaruRori.deviceId, &home);
    // Verdicts are 0 answer, 1 ignore silently, 2 refuse with -403 and 3 unknown method. NULL ends
    // here, so the later tests can use the message.
    if (!message || ComValue_Compare(&message->network, &home) != 0)
        return 1;
    // An unencrypted message is ignored before authorization is asked, so its sender gets no
    // reaction at all.
    if (!message->cryptography.AES_Decrypted)
        return 1;
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
        return 2;
    const char *method = VaruRori_MethodText(message);
    return method && strcmp(method, "Network") == 0 ? 0 : 3;
}

static wComSession *VaruRori_HomeAnswerSession(wComSession *home, ComMessage *request)
{
    for (LinkedListNode *node = home ? home->answerSessions.head : NULL; node; node = node->next) {
        wComSession *answer = (wComSession *)node->data;
        // Function and remote must both match, as one sender may hold sessions for several
        // functions. Closed, deviceless or not yet keyed sessions cannot carry the encrypted reply
        // and are passed over.
        if (!answer->closed && answer->device && answer->encryptState == wComSessionEncrypt_KEYED &&
            ComValue_Compare(&answer->function, &request->function) == 0 &&
            ComValue_Compare(&answer->remote, &request->src) == 0)
            return answer;
    }
    return NULL;
}

void VaruRori_HomeNetwork_Reply(wComSession *home, ComMessage *request, int code, json_t *data)
{
    // Only decrypted requests are answered; replying to a response could set two devices answering
    // each other.
    if (request->type != ComMessage_Type_Request || !request->cryptography.AES_Decrypted)
        return;
    wComSession *answer = VaruRori_HomeAnswerSession(home, request);
    if (!answer) {
        NLOG_WRN(TAG, "Home network: no live encrypted spawn for %s — reply not sent", ComValue_ToString(&request->src));
        return;
    }
    json_t *document = json_pack("{s:i}", "code", code);
    // Takes its own reference, so the caller still releases data.
    if (data)
        json_object_set(document, "data", data);
    ComMessage *response = NULL;
    int result = wComSession_CreateReponseJSONMessage(answer, document, request, &response);
    json_decref(document);
    if (result != 0) {
        NLOG_ERR(TAG, "Home network: failed to create the reply: %i", result);
        return;
    }
    result = wComSession_SendMessage(answer, response, HOME_REPLY_TIMEOUT, HOME_REPLY_RETRIES, NULL, NULL);
    if (result != 0) {
        NLOG_ERR(TAG, "Home network: failed to send the reply: %i", result);
        // The response is destroyed here only when sending failed; after a successful send it is
        // no longer this function's to free.
        wComSession_DestroyMessage(answer, response);
    }
}

// Returns 0 for every verdict and leaves *reply untouched, because the answer, if there is one,
// goes out through VaruRori_HomeNetwork_Reply.
int VaruRori_HomeJSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply,
                                     uint64_t now)
{
    (void)request;
    (void)reply;
    (void)now;
    wComSession *home = (wComSession *)context;
    int gate = VaruRori_HomeNetwork_Gate(message);
    if (gate == 1)
        return 0;
    if (gate == 2) {
        VaruRori_HomeNetwork_Reply(home, message, -403, NULL);
        return 0;
    }
    if (gate == 3) {
        json_t *text = json_string("Unknown method");
        VaruRori_HomeNetwork_Reply(home, message, -1, text);
        json_decref(text);
        return 0;
    }
    json_t *answer = json_object();
    // Without a valid network id, as after Config_Repair has cleared it, the answer carries null,
    // so the key is there in both cases.
    json_object_set_new(answer, "network", g_VaruRori.networkId.type == UUID
                                               ? json_string(ComValue_ToString(&g_VaruRori.networkId))
                                               : json_null());
    VaruRori_HomeNetwork_Reply(home, message, 0, answer);
    json_decref(answer);
    return 0;
}

// Accepts every event; unlike VaruRori_SessionEvent it asks no hook.
int VaruRori_HomeSessionEvent(EventHooks *hooks, int event, EventHook *hook, void *session)
{
    (void)hooks;
    (void)event;
    (void)hook;
    (void)session;
    return 0;
}

/* The cloud network's device is the core session's. */
wComDevice *VaruRori_GetCloudDevice(void)
{
    // Looked up on each call, so the result follows the current core session. The device stays the
    // session's, and callers must expect NULL while there is no core.
    wComSession *core = VaruRori_GetCoreSession();
    return core ? core->device : NULL;
}

/* Who may do what, asked of the built program as apps ask it: the program
 * trusting the tests' master, logged in at the stand-in cloud, and client
 * apps (tests/peers/device_client.py) on its network through the router.
 * One program start per ownership state, many requests per start, the
 * apps' requests outstanding together, a few answers awaited at a time;
 * the expected answer of every cell is in the table.
 *
 * Senders: the verified owner's app (its offer and requests signed with the
 * owner's key, in its encrypted session), a second owner of the store not
 * verified yet, a user an owner shared the controller with (a live grant
 * the owner installed, the user's identity certified by the master), the
 * owner of another controller (an owner-class key the master certified),
 * a signer whose key the controller knows and nothing lets in, a user the
 * rights list lets in, a client signing with a key nobody knows, a client
 * that signs nothing, and a client in an encrypted session of its own that
 * signs nothing. The same test also holds what a captured owner body is
 * worth when another client sends it again, what an encrypted request is
 * answered with once its session is released, and whether a flood of
 * offers pushes out the owner's session. */
#include "AppPeer.h"
#include "CloudSupport.h"
#include "SystemSupport.h"

#include <sys/stat.h>
#include <time.h>

#include <set>
#include <sstream>

using namespace systemtest;

namespace {

const char *const kNetwork = "5e7f0000-aaaa-4bbb-8ccc-0000000000d1";
const char *const kOwner = "0a0a0a0a-3333-4000-8000-0000000000d1";
const char *const kPendingOwner = "0a0a0a0a-3333-4000-8000-0000000000d2";
const char *const kGrantee = "e5e5e5e5-0000-4000-8000-0000000000d6";
const char *const kOtherOwner = "0a0a0a0a-4444-4000-8000-0000000000d7";
const char *const kKnown = "d11e0000-0000-4000-8000-0000000000d8";
const char *const kUser = "d11e0000-0000-4000-8000-0000000000d4";   /* let in by the rights list */
const char *const kOwnerApp = "d11e0000-0000-4000-8000-0000000000d1";
const char *const kStrangerApp = "d11e0000-0000-4000-8000-0000000000d2";
const char *const kUnsignedApp = "d11e0000-0000-4000-8000-0000000000d3";
const char *const kSessionApp = "d11e0000-0000-4000-8000-0000000000d5";
const char *const kGrant = "11111111-0000-4000-8000-0000000000d6";
const char *const kPeers = VEXA_SOURCE_DIR "/tests/peers/";
const char *const kSharePacker = VEXA_SOURCE_DIR "/tests/Libs/OwnerTrust/SharePacker.py";
const char *const kBundlePacker = VEXA_SOURCE_DIR "/tests/Libs/Bundles/make_bundle.py";
const char *const kModbusService = "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17";
const char *const kDaemonPath = "/opt/test/modbus-daemon";
const char *const kPublisher = "9b0c1d2e-3f40-4152-8637-0000000000d1";
const char *const kBundle = "aaaaaaaa-1111-4111-8111-0000000000d1";
const char *const kProgram = "bbbbbbbb-2222-4222-8222-0000000000d1";
#define SCHEDULE "cccccccc-3333-4333-8333-0000000000d1"
/* The services that are off by default and answer more than their
 * settings: on, so that their methods are asked of a running engine. */
const char *const kSwitchedOn[] = {"d6e86843-9806-4f5d-8dca-a9db067be64d", "ae9796d5-a4dd-40d0-aa40-31c2339b97f4",
                                   "6eb71068-c92a-44ee-84c8-47803afdd9ab", "8200f645-7da6-4d0b-a9e0-135bcc22aaeb"};

/* The code of an answer {"code": N, ...}; "none" when no answer came, the
 * whole text when it is not one. */
std::string CodeOf(const std::string &reply)
{
    const std::string head = "{\"code\":";
    if (reply == "no answer")
        return "none";
    if (reply.compare(0, head.size(), head) != 0)
        return reply;
    size_t end = reply.find_first_of(",}", head.size());
    return reply.substr(head.size(), end - head.size());
}

/* Answers awaited at a time, of all apps together. */
const size_t kInFlight = 6;

enum Sender { OWNER, PENDING, GRANTEE, OTHER_OWNER, KNOWN, USER, STRANGER, UNSIGNED, SESSION, SENDERS };
const char *const kSenderNames[SENDERS] = {"verified owner",  "pending owner",        "share grantee",
                                           "another controller's owner", "known non-owner", "user with rights",
                                           "stranger's signature", "unsigned", "unsigned in its own encrypted session"};

/* One request and the code each sender gets, in the order of Sender, as
 * words: owned controller, unowned. */
struct Cell {
    const char *channel;     /* device_client's channel text */
    const char *method;
    const char *body;
    const char *owned;
    const char *unowned;
};

#define SERVICE(uuid) "UUID:" uuid
#define MODBUS SERVICE("a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17")
#define SHELLY SERVICE("b6d2e7a1-9c34-4f81-bf2a-7e1c5d3a9088")
#define MCP SERVICE("8200f645-7da6-4d0b-a9e0-135bcc22aaeb")
#define LOGICS SERVICE("b999e320-d113-4907-9ba5-3da944334b15")
#define METRICS SERVICE("d6e86843-9806-4f5d-8dca-a9db067be64d")
#define REPORT SERVICE("ae9796d5-a4dd-40d0-aa40-31c2339b97f4")
#define NOTIFICATION SERVICE("6eb71068-c92a-44ee-84c8-47803afdd9ab")
#define SPOTPRICE SERVICE("562a23a1-c255-4bc3-9736-7579831030db")
#define WEATHER SERVICE("db065994-2082-4904-9381-ffdc428d8324")
#define OLED SERVICE("5e7c1a04-3f2b-49d6-bd11-7a0c8e2f4b93")
#define HARDWARE SERVICE("0efaeefa-135f-487b-aea1-4067078e4d5f")
#define CONTROLLER SERVICE("b3c99a29-8a48-4cd1-8236-475447509b44")
#define ABSENT "\"00000000-0000-4000-8000-0000000000e1\""

/* Scope 0 ("ordinary access") lets anyone in while the controller is
 * unowned and owners (pending ones too), share grantees and the rights
 * list's users once it is owned; scope 1 only a verified owner, and nobody
 * while unowned. Owner level: the rights list; creating, committing,
 * resetting and deleting a device, connecting points, a model's sensors
 * and firmware start; changing, deleting, blocking and unblocking an
 * alarm; clearing the log or setting its level; switching an owner-gated
 * service, the Modbus service's session; MCP's "block" and "unblock";
 * changing a software update; the share table's listing, moving to another
 * network and the remote shell. The signed share instructions, enrolment
 * and registration carry their own proof and ask nobody's level; MCP's
 * "mcp" is its service's public method, checked against its manifests.
 * The log, progress and replay sessions, the software update, the remote
 * shell and every service's own session take only encrypted requests (-1
 * in the clear), before they ask; unowned, the owners' apps sign in the
 * clear (the controller knows neither key), so they stand with the
 * stranger there. A service without settings of its own to configure
 * refuses "write_config" with -1. The log streams only to a validated
 * signer. Methods a session does not offer: the core, the log, progress,
 * replay, the alarms, the software update and the share session answer -1,
 * the definition engines -3, the others nothing.
 * The matrix's start installs a bundle whose logic program runs a schedule
 * block, so the schedules' session answers for a running schedule; and
 * switches on the metrics, report, notification and MCP services, which
 * are off by default. $DEVICE is the controller's id, that of its I/O
 * device. A point "write" to a device this controller does not hold is not
 * answered (it is another controller's to answer).
 *
 * The two rows of a cell from the gate its request passes, as said above;
 * c is the code of the method itself for a sender that
 * passes. In the clear or encrypted: */
#define ACCESS(c) c " " c " " c " -403 -403 " c " -403 -403 -403", c " " c " " c " " c " " c " " c " " c " " c " " c
#define OWNER_LEVEL(c) c " -403 -403 -403 -403 -403 -403 -403 -403", "-403 -403 -403 -403 -403 -403 -403 -403 -403"
#define EVERYONE(c) c " " c " " c " " c " " c " " c " " c " " c " " c, c " " c " " c " " c " " c " " c " " c " " c " " c
/* Encrypted only (-1 in the clear): */
#define ACCESS_ENCRYPTED(c) c " " c " " c " -403 -403 " c " -1 -1 -403", "-1 -1 " c " " c " " c " " c " -1 -1 " c
#define OWNER_ENCRYPTED(c) c " -403 -403 -403 -403 -403 -1 -1 -403", "-1 -1 -403 -403 -403 -403 -1 -1 -403"
#define EVERYONE_ENCRYPTED(c) c " " c " " c " " c " " c " " c " -1 -1 " c, "-1 -1 " c " " c " " c " " c " -1 -1 " c

const Cell kCells[] = {
    /* channel, method, body; then owned and unowned, one word per sender:
     *   owner  pend grant other known  user stran unsig sessn */
    {"NONE", "Read", "{}",
     "    0     0     0  -403  -403     0  -403  -403  -403",
     "    0     0     0     0     0     0     0     0     0"},
    {"NONE", "GetRights", "{}",
     "    0  -403  -403  -403  -403  -403  -403  -403  -403",
     " -403  -403  -403  -403  -403  -403  -403  -403  -403"},
    {"NONE", "Discover", "{}", ACCESS("0")},
    {"NONE", "Hardware", "{}", ACCESS("0")},
    {"NONE", "Write", "{}", ACCESS("0")},
    {"NONE", "SetRights", "{\"rights\":\"d11e0000-0000-4000-8000-0000000000d4#LR!!!;\"}", OWNER_LEVEL("0")},   /* as it is */
    {"NONE", "Unknown", "{}", ACCESS("-1")},
    {"STRING:VirtualDevice", "list", "{}",
     "    0     0     0  -403  -403     0  -403  -403  -403",
     "    0     0     0     0     0     0     0     0     0"},
    {"STRING:VirtualDevice", "get", "{\"id\":\"00000000-0000-4000-8000-0000000000e1\"}",
     "   -2    -2    -2  -403  -403    -2  -403  -403  -403",
     "   -2    -2    -2    -2    -2    -2    -2    -2    -2"},
    {"STRING:VirtualDevice", "set", "{\"id\":\"00000000-0000-4000-8000-0000000000e1\"}",
     "   -2    -2    -2  -403  -403    -2  -403  -403  -403",
     "   -2    -2    -2    -2    -2    -2    -2    -2    -2"},
    {"STRING:VirtualDevice", "point", "{\"cmd\":\"list\",\"id\":\"00000000-0000-4000-8000-0000000000e1\"}",
     "   -2    -2    -2  -403  -403    -2  -403  -403  -403",
     "   -2    -2    -2    -2    -2    -2    -2    -2    -2"},
    {"STRING:VirtualDevice", "point", "{\"cmd\":\"write\",\"id\":\"00000000-0000-4000-8000-0000000000e1.p\",\"value\":\"UI8(1)\"}",
     " none  none  none  -403  -403  none  -403  -403  -403",
     " none  none  none  none  none  none  none  none  none"},
    {"STRING:VirtualDevice", "heartbeat", "{}", ACCESS("0")},
    {"STRING:VirtualDevice", "points", "{\"cmd\":\"get\"}", ACCESS("0")},
    {"STRING:VirtualDevice", "model", "{\"cmd\":\"list\"}", ACCESS("0")},
    {"STRING:VirtualDevice", "scan", "{}", ACCESS("0")},
    {"STRING:VirtualDevice", "get", "{\"id\":\"$DEVICE\",\"type\":\"device\"}", ACCESS("0")},
    {"STRING:VirtualDevice", "resetStatus", "{\"id\":\"$DEVICE\"}", ACCESS("0")},
    {"STRING:VirtualDevice", "firmwareStatus", "{\"id\":\"$DEVICE\"}", ACCESS("0")},
    {"STRING:VirtualDevice", "connect", "{\"src\":\"$DEVICE.none\",\"dst\":\"00000000-0000-4000-8000-0000000000e1.p\"}",
     OWNER_LEVEL("-1")},
    {"STRING:VirtualDevice", "disconnect", "{\"src\":\"$DEVICE.none\",\"dst\":\"00000000-0000-4000-8000-0000000000e1.p\"}",
     OWNER_LEVEL("-1")},
    {"STRING:VirtualDevice", "create", "{\"model\":\"NOSUCH\",\"data\":{}}", OWNER_LEVEL("-2")},
    {"STRING:VirtualDevice", "commit", "{\"id\":" ABSENT "}", OWNER_LEVEL("-2")},
    {"STRING:VirtualDevice", "reset", "{\"id\":\"$DEVICE\"}", OWNER_LEVEL("-4")},   /* no board */
    {"STRING:VirtualDevice", "firmwareStart", "{\"id\":" ABSENT "}", OWNER_LEVEL("-2")},
    {"STRING:VirtualDevice", "installSensor", "{\"id\":\"$DEVICE\",\"name\":\"matrix\"}", OWNER_LEVEL("-3")},
    {"STRING:VirtualDevice", "deleteSensor", "{\"id\":\"$DEVICE\",\"name\":\"matrix\"}", OWNER_LEVEL("-4")},
    {"STRING:VirtualDevice", "value", "{}", EVERYONE("none")},
    {"STRING:VirtualDevice", "Unknown", "{}", ACCESS("none")},
    {"STRING:VirtualDevice", "delete", "{\"id\":\"00000000-0000-4000-8000-0000000000e1\"}",
     "   -2  -403  -403  -403  -403  -403  -403  -403  -403",
     " -403  -403  -403  -403  -403  -403  -403  -403  -403"},
    {"STRING:NLog", "status", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},
    /* the stream goes to a validated signer only */
    {"STRING:NLog", "read", "{}", "0 0 0 -403 -403 0 -1 -1 -403", "-1 -1 0 0 0 0 -1 -1 -403"},
    {"STRING:NLog", "stop", "{}", ACCESS_ENCRYPTED("0")},
    {"STRING:NLog", "load", "{}", "0 0 0 -403 -403 0 -1 -1 -403", "-1 -1 0 0 0 0 -1 -1 -403"},
    {"STRING:NLog", "stop", "{}", ACCESS_ENCRYPTED("0")},
    {"STRING:NLog", "Unknown", "{}", ACCESS_ENCRYPTED("-1")},
    {"STRING:NLog", "clear", "{}",
     "    0  -403  -403  -403  -403  -403    -1    -1  -403",
     "   -1    -1  -403  -403  -403  -403    -1    -1  -403"},
    {"STRING:NLog", "level", "{\"level\":\"WRN\"}",
     "    0  -403  -403  -403  -403  -403    -1    -1  -403",
     "   -1    -1  -403  -403  -403  -403    -1    -1  -403"},
    {"STRING:Services", "list", "{}",
     "    0     0     0  -403  -403     0  -403  -403  -403",
     "    0     0     0     0     0     0     0     0     0"},
    {"STRING:Services", "Discover", "{}", ACCESS("0")},
    {"STRING:Services", "enable", "{\"id\":" ABSENT "}", ACCESS("-2")},
    {"STRING:Services", "enable", "{\"id\":\"a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17\"}", OWNER_LEVEL("0")},
    {"STRING:Services", "disable", "{\"id\":\"a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17\"}",
     "    0  -403  -403  -403  -403  -403  -403  -403  -403",
     " -403  -403  -403  -403  -403  -403  -403  -403  -403"},
    {"STRING:Services", "disable", "{\"id\":\"db065994-2082-4904-9381-ffdc428d8324\"}",
     "    0     0     0  -403  -403     0  -403  -403  -403",
     "    0     0     0     0     0     0     0     0     0"},
    {SERVICE("a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17"), "read_config", "{}",
     "    0  -403  -403  -403  -403  -403    -1    -1  -403",
     "   -1    -1  -403  -403  -403  -403    -1    -1  -403"},   /* Modbus */
    {MODBUS, "write_config", "{}", OWNER_ENCRYPTED("0")},
    {SERVICE("b6d2e7a1-9c34-4f81-bf2a-7e1c5d3a9088"), "read_config", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},   /* Shelly */
    {SHELLY, "write_config", "{}", ACCESS_ENCRYPTED("-1")},   /* nothing to configure */
    {SERVICE("8200f645-7da6-4d0b-a9e0-135bcc22aaeb"), "status", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},        /* MCP */
    {MCP, "read_config", "{}", ACCESS_ENCRYPTED("0")},
    {MCP, "write_config", "{}", ACCESS_ENCRYPTED("0")},
    {MCP, "mcp", "{}", EVERYONE_ENCRYPTED("-403")},   /* the envelope's refusal */
    {MCP, "Unknown", "{}", ACCESS_ENCRYPTED("none")},
    {SERVICE("8200f645-7da6-4d0b-a9e0-135bcc22aaeb"), "block", "{}",
     "   -2  -403  -403  -403  -403  -403    -1    -1  -403",
     "   -1    -1  -403  -403  -403  -403    -1    -1  -403"},
    {SERVICE("8200f645-7da6-4d0b-a9e0-135bcc22aaeb"), "unblock", "{}",
     "   -2  -403  -403  -403  -403  -403    -1    -1  -403",
     "   -1    -1  -403  -403  -403  -403    -1    -1  -403"},
    {SERVICE("b999e320-d113-4907-9ba5-3da944334b15"), "read_config", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},   /* Logics */
    {LOGICS, "write_config", "{}", ACCESS_ENCRYPTED("-1")},   /* nothing to configure */
    {"STRING:Logics", "Commit", "{\"version\":1,\"uuid\":\"bbbbbbbb-2222-4222-8222-0000000000d1\"}", ACCESS("-4")},
    {"STRING:Logics", "Commit", "{\"version\":2}", ACCESS("-1")},
    {"STRING:Logics", "Unknown", "{}", EVERYONE("none")},
    {SERVICE("d6e86843-9806-4f5d-8dca-a9db067be64d"), "read_config", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},   /* Metrics */
    {METRICS, "write_config", "{}", ACCESS_ENCRYPTED("-1")},   /* nothing to configure */
    {METRICS, "list", "{}", ACCESS_ENCRYPTED("0")},
    {METRICS, "get", "{\"id\":" ABSENT "}", ACCESS_ENCRYPTED("0")},
    {METRICS, "create", "[]", ACCESS_ENCRYPTED("0")},
    {METRICS, "update", "{\"id\":" ABSENT "}", ACCESS_ENCRYPTED("0")},
    {METRICS, "delete", "{\"id\":" ABSENT "}", ACCESS_ENCRYPTED("0")},
    {METRICS, "Unknown", "{}", ACCESS_ENCRYPTED("-3")},
    {SERVICE("ae9796d5-a4dd-40d0-aa40-31c2339b97f4"), "read_config", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},   /* Report */
    {REPORT, "write_config", "{}", ACCESS_ENCRYPTED("-1")},   /* nothing to configure */
    {REPORT, "list", "{}", ACCESS_ENCRYPTED("0")},
    {REPORT, "get", "{\"id\":" ABSENT "}", ACCESS_ENCRYPTED("0")},
    {REPORT, "create", "[]", ACCESS_ENCRYPTED("0")},
    {REPORT, "update", "{\"id\":" ABSENT "}", ACCESS_ENCRYPTED("0")},
    {REPORT, "delete", "{\"id\":" ABSENT "}", ACCESS_ENCRYPTED("0")},
    {REPORT, "Unknown", "{}", ACCESS_ENCRYPTED("-3")},
    {SERVICE("6eb71068-c92a-44ee-84c8-47803afdd9ab"), "read_config", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},   /* Notification */
    {NOTIFICATION, "write_config", "{}", ACCESS_ENCRYPTED("-1")},   /* nothing to configure */
    {NOTIFICATION, "list", "{}", ACCESS_ENCRYPTED("0")},
    {NOTIFICATION, "get", "{\"id\":" ABSENT "}", ACCESS_ENCRYPTED("0")},
    {NOTIFICATION, "create", "[]", ACCESS_ENCRYPTED("0")},
    {NOTIFICATION, "update", "{\"id\":" ABSENT "}", ACCESS_ENCRYPTED("0")},
    {NOTIFICATION, "delete", "{\"id\":" ABSENT "}", ACCESS_ENCRYPTED("0")},
    {NOTIFICATION, "Unknown", "{}", ACCESS_ENCRYPTED("-3")},
    {SERVICE("562a23a1-c255-4bc3-9736-7579831030db"), "read_config", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},   /* Spotprice */
    {SPOTPRICE, "write_config", "{}", ACCESS_ENCRYPTED("-1")},   /* nothing to configure */
    {SPOTPRICE, "Unknown", "{}", ACCESS_ENCRYPTED("none")},
    {SERVICE("db065994-2082-4904-9381-ffdc428d8324"), "read_config", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},   /* Weather */
    {WEATHER, "write_config", "{}", ACCESS_ENCRYPTED("-1")},   /* nothing to configure */
    {WEATHER, "Unknown", "{}", ACCESS_ENCRYPTED("none")},
    {SERVICE("5e7c1a04-3f2b-49d6-bd11-7a0c8e2f4b93"), "read_config", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},   /* Oled */
    {OLED, "write_config", "{}", ACCESS_ENCRYPTED("-1")},   /* nothing to configure */
    {OLED, "Unknown", "{}", ACCESS_ENCRYPTED("none")},
    {SERVICE("0efaeefa-135f-487b-aea1-4067078e4d5f"), "read_config", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},   /* Hardware */
    {HARDWARE, "write_config", "{}", ACCESS_ENCRYPTED("-1")},   /* nothing to configure */
    {HARDWARE, "Unknown", "{}", ACCESS_ENCRYPTED("none")},
    {CONTROLLER, "read_config", "{}", ACCESS_ENCRYPTED("0")},
    {CONTROLLER, "write_config", "{}", ACCESS_ENCRYPTED("-1")},   /* nothing to configure */
    {"STRING:Progress", "status", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},
    {"STRING:Progress", "read", "{}", ACCESS_ENCRYPTED("0")},
    {"STRING:Progress", "stop", "{}", ACCESS_ENCRYPTED("0")},
    {"STRING:Progress", "load", "{}", ACCESS_ENCRYPTED("0")},
    {"STRING:Progress", "stop", "{}", ACCESS_ENCRYPTED("0")},
    {"STRING:Progress", "Unknown", "{}", ACCESS_ENCRYPTED("-1")},
    {"STRING:Bundles", "list", "{}",
     "    0     0     0  -403  -403     0  -403  -403  -403",
     "    0     0     0     0     0     0     0     0     0"},
    {"STRING:Bundles", "read", "{\"id\":\"aaaaaaaa-1111-4111-8111-0000000000d1\"}", ACCESS("0")},
    {"STRING:Bundles", "getIcon", "{\"id\":\"aaaaaaaa-1111-4111-8111-0000000000d1\"}", ACCESS("0")},   /* it has none */
    {"STRING:Bundles", "getBundle", "{\"id\":" ABSENT "}", ACCESS("-1")},
    {"STRING:Bundles", "setOrder", "{\"order\":{}}", ACCESS("-1")},
    {"STRING:Bundles", "create", "{}", ACCESS("-1")},
    {"STRING:Bundles", "update", "{}", ACCESS("-1")},
    {"STRING:Bundles", "Unknown", "{}", ACCESS("none")},
    {"STRING:Bundles", "delete", "{\"id\":\"00000000-0000-4000-8000-0000000000e2\"}",
     "   -1    -1    -1  -403  -403    -1  -403  -403  -403",
     "   -1    -1    -1    -1    -1    -1    -1    -1    -1"},
    {"STRING:Replay", "List", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},
    {"STRING:Replay", "Discover", "{}", ACCESS_ENCRYPTED("0")},
    {"STRING:Replay", "NewSession", "{}", ACCESS_ENCRYPTED("0")},
    {"STRING:Replay", "SetInsights", "{}", ACCESS_ENCRYPTED("-1")},
    {"STRING:Replay", "ClearInsights", "{}", ACCESS_ENCRYPTED("-1")},
    {"STRING:Replay", "SetVisual", "{}", ACCESS_ENCRYPTED("-1")},
    {"STRING:Replay", "ClearVisual", "{}", ACCESS_ENCRYPTED("-1")},
    {"STRING:Replay", "Unknown", "{}", ACCESS_ENCRYPTED("-1")},
    {"STRING:ALARMS", "list", "{}",
     "    0     0     0  -403  -403     0  -403  -403  -403",
     "    0     0     0     0     0     0     0     0     0"},
    {"STRING:ALARMS", "read", "{\"id\":\"00000000-0000-4000-8000-000000000001\"}",
     "   -1    -1    -1  -403  -403    -1  -403  -403  -403",
     "   -1    -1    -1    -1    -1    -1    -1    -1    -1"},
    {"STRING:ALARMS", "delete", "{\"id\":\"00000000-0000-4000-8000-000000000001\"}",
     "   -1  -403  -403  -403  -403  -403  -403  -403  -403",
     " -403  -403  -403  -403  -403  -403  -403  -403  -403"},
    {"STRING:ALARMS", "sign", "{\"id\":\"00000000-0000-4000-8000-000000000001\"}",
     "   -1    -1    -1  -403  -403    -1  -403  -403  -403",
     "   -1    -1    -1    -1    -1    -1    -1    -1    -1"},
    {"STRING:ALARMS", "block", "{\"id\":\"00000000-0000-4000-8000-000000000001\"}",
     "   -1  -403  -403  -403  -403  -403  -403  -403  -403",
     " -403  -403  -403  -403  -403  -403  -403  -403  -403"},
    {"STRING:ALARMS", "write", "{\"id\":" ABSENT "}", OWNER_LEVEL("-1")},
    {"STRING:ALARMS", "unsign", "{\"id\":" ABSENT "}", ACCESS("-1")},
    {"STRING:ALARMS", "unblock", "{\"id\":" ABSENT "}", OWNER_LEVEL("-1")},
    {"STRING:ALARMS", "Unknown", "{}", ACCESS("-1")},
    {"STRING:wSchedulesV2", "discover", "{}", ACCESS("0")},
    {"STRING:wSchedulesV2", "list", "{}", ACCESS("0")},
    {"STRING:wSchedulesV2", "read", "{\"uuid\":\"" SCHEDULE "\"}", ACCESS("0")},
    {"STRING:wSchedulesV2", "create", "{\"uuid\":\"" SCHEDULE "\"}", ACCESS("0")},   /* the open one, unchanged */
    {"STRING:wSchedulesV2", "write", "{\"uuid\":\"" SCHEDULE "\",\"version\":1}", ACCESS("-3")},
    {"STRING:wSchedulesV2", "item.events",
     "{\"uuid\":\"" SCHEDULE "\",\"from\":\"2026-12-28 00:00:00\",\"to\":\"2026-12-29 00:00:00\"}", ACCESS("0")},
    {"STRING:wSchedulesV2", "delete", "{\"uuid\":" ABSENT "}", ACCESS("-2")},
    {"STRING:wSchedulesV2", "Unknown", "{}", ACCESS("none")},
    {"STRING:OTA", "status", "{}",
     "    0     0     0  -403  -403     0    -1    -1  -403",
     "   -1    -1     0     0     0     0    -1    -1     0"},
    {"STRING:OTA", "stop", "{}",
     "    1  -403  -403  -403  -403  -403    -1    -1  -403",
     "   -1    -1  -403  -403  -403  -403    -1    -1  -403"},
    {"STRING:OTA", "start", "{}", OWNER_ENCRYPTED("-1")},
    {"STRING:OTA", "pause", "{}", OWNER_ENCRYPTED("-1")},
    {"STRING:OTA", "resume", "{}", OWNER_ENCRYPTED("-1")},
    {"STRING:OTA", "Unknown", "{}", ACCESS_ENCRYPTED("-1")},
    {"STRING:OwnerTrust", "share", "{\"cmd\":\"list\"}",
     "    0  -403  -403  -403  -403  -403  -403  -403  -403",
     " -403  -403  -403  -403  -403  -403  -403  -403  -403"},
    {"STRING:OwnerTrust", "share", "{\"cmd\":\"setnetwork\",\"network\":\"5e7f0000-aaaa-4bbb-8ccc-0000000000d1\"}",
     "    0  -403  -403  -403  -403  -403  -403  -403  -403",
     " -403  -403  -403  -403  -403  -403  -403  -403  -403"},
    /* the signed instructions carry their owner's signature inside */
    {"STRING:OwnerTrust", "transfer", "{}", EVERYONE("0")},
    {"STRING:OwnerTrust", "share", "{\"cmd\":\"install\"}", EVERYONE("0")},
    {"STRING:OwnerTrust", "share", "{\"cmd\":\"revoke\"}", EVERYONE("0")},
    {"STRING:OwnerTrust", "share", "{\"cmd\":\"enroll\"}", EVERYONE("0")},
    {"STRING:OwnerTrust", "share", "{\"cmd\":\"registershare\"}", EVERYONE("0")},
    {"STRING:OwnerTrust", "share", "{\"cmd\":\"Unknown\"}", EVERYONE("-1")},
    {"STRING:OwnerTrust", "Unknown", "{}", EVERYONE("-1")},
    {"STRING:BASH", "status", "{}",
     "    1  -403  -403  -403  -403  -403    -1    -1  -403",
     "   -1    -1  -403  -403  -403  -403    -1    -1  -403"},
    {"STRING:BASH", "run", "{}", OWNER_ENCRYPTED("1")},   /* no command */
    {"STRING:BASH", "Unknown", "{}", OWNER_ENCRYPTED("none")},
};

std::vector<std::string> Words(const char *text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

class AuthorizationMatrixTest : public SystemTest {
protected:
    StandInCloud cloud;
    Controller controller;
    TempDir keys;
    std::string device;
    App apps[SENDERS];
    std::set<long> awaited[SENDERS];   /* the cells asked of each app and not answered yet */
    size_t read[SENDERS] = {};          /* the app's lines looked at for answers */

    void MakeKeys(bool owned)
    {
        for (const char *folder : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
            ASSERT_EQ(mkdir((root.path + folder).c_str(), 0755), 0);
        /* The keys are made either way; unowned, the store is left out. */
        const std::string store = owned ? root.path + "/etc/vexa/owner.trust" : keys.File("unused.trust");
        const std::string certs = root.path + "/etc/vexa/certs";
        RunTool(std::string("/usr/bin/python3 ") + kPeers + "owner_store.py --master-key " + kTestMasterKey + " --owner " +
             kOwner + " --mail owner@example.com --store " + store + " --key-out " + keys.File("owner.pem") +
             " --user " + kUser + " --user-key-out " + keys.File("user.pem") + " --certs " + certs + " --pending " +
             kPendingOwner + " --pending-key-out " + keys.File("pending.pem") + " --known " + kKnown + " 1 " +
             keys.File("known.pem") + " --certified " + kGrantee + " 3 " + keys.File("grantee.pem") +
             " --certified " + kOtherOwner + " 2 " + keys.File("other-owner.pem") + " --certified " + kPublisher +
             " 1 " + keys.File("publisher.pem"));
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                             keys.File("stranger.pem") + " 2>/dev/null; echo $?"),
                  "0\n");
    }

    void Start(bool owned)
    {
        ASSERT_NO_FATAL_FAILURE(MakeKeys(owned));
        WriteWholeFile(work.File("config.json"), std::string("{\"network\": \"UUID(") + kNetwork + ")\"}");
        /* The Modbus service is owner-gated; its settings name a program. */
        const std::string modbus = work.path + "/apps/" + kModbusService;
        ASSERT_EQ(mkdir(work.File("apps").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(modbus.c_str(), 0755), 0);
        WriteWholeFile(modbus + "/config.json", std::string("{\"version\": 1, \"enabled\": false, \"app\": ") +
                                                    "{\"daemon_path\": \"" + kDaemonPath + "\"}}");
        for (const char *service : kSwitchedOn) {
            ASSERT_EQ(mkdir((work.path + "/apps/" + service).c_str(), 0755), 0);
            WriteWholeFile(work.path + "/apps/" + service + "/config.json", "{\"version\": 1, \"enabled\": true, \"app\": {}}");
        }
        ASSERT_NO_FATAL_FAILURE(MakeBundle());
        ASSERT_TRUE(cloud.Start());
        controller.Start(cloud.Args(), Input::Terminal, work.path, root.path, -1, kCloudBinary);
        ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
        uint64_t end = NowMs() + kPatienceMs;
        while (!cloud.WaitForLogin(0) && NowMs() < end)
            controller.WaitFor("\x01never", 100);
        device = cloud.DeviceId(0);
        ASSERT_FALSE(device.empty()) << "not logged in at the cloud";
        ASSERT_NO_FATAL_FAILURE(LaunchApps(apps, kNetwork, owned));
        ASSERT_NO_FATAL_FAILURE(WaitForSchedule());
    }

    /* A bundle in the working folder, installed at start (nobody may make
     * a logic device while the controller is unowned): a program whose
     * schedule block opens the schedule that the schedules' session then
     * answers for. Its publisher's key the tests' master signed. */
    void MakeBundle()
    {
        const std::string program = std::string("{\"id\": \"") + kProgram + "\", \"version\": 3, \"name\": \"Matrix\", "
                                    "\"block\": [{\"id\": 1, \"type\": 801, \"uuid\": \"" + kProgram + "\", "
                                    "\"constant\": {\"UUID\": \"" SCHEDULE "\", \"Name\": \"Plan\"}, \"input\": []}]}";
        const std::string publisher = root.path + "/etc/vexa/certs/" + kPublisher + ".public";
        const std::string spec = keys.File("bundle.json");
        WriteWholeFile(spec, "{\"publickey\": \"" + RunTool("od -An -v -tx1 " + publisher + " | tr -d ' \\n'") +
                                 "\", \"pem\": \"" + keys.File("publisher.pem") + "\", \"manifest\": {\"uuid\": \"" +
                                 kBundle + "\", \"name\": \"Matrix\", \"version\": \"1.0.0\"}, \"assets\": [{\"path\": "
                                 "\"logic/Matrix.logic\", \"text\": \"" + Escaped(program) + "\"}]}");
        ASSERT_EQ(mkdir(work.File("bundles").c_str(), 0755), 0);
        RunTool(std::string("/usr/bin/python3 ") + kBundlePacker + " " + spec + " " + work.File("bundles/matrix.bundle"));
    }

    static std::string Escaped(const std::string &text)
    {
        std::string out;
        for (char c : text)
            out += c == '"' ? std::string("\\\"") : std::string(1, c);
        return out;
    }

    /* The program's first steps open the schedule. */
    void WaitForSchedule()
    {
        uint64_t end = NowMs() + kPatienceMs;
        std::string reply;
        while (reply.find(SCHEDULE) == std::string::npos && NowMs() < end) {
            reply = apps[USER].Send("askon STRING:wSchedulesV2 list {}", "list");
            Drain();
        }
        ASSERT_NE(reply.find(SCHEDULE), std::string::npos) << reply;
    }

    /* One app per sender on that network. Unowned, the controller knows
     * neither owner key, so no offer can be signed with one: those apps
     * sign in the clear. */
    void LaunchApps(App (&on)[SENDERS], const char *network, bool owned)
    {
        const uint16_t port = cloud.router.port;
        struct {
            Sender sender;
            const char *id;
            const char *key;
            const char *signer;
            bool plain;
        } launches[] = {
            {OWNER, kOwnerApp, "owner.pem", kOwner, !owned},
            {PENDING, "d11e0000-0000-4000-8000-0000000000d9", "pending.pem", kPendingOwner, !owned},
            {GRANTEE, "d11e0000-0000-4000-8000-0000000000da", "grantee.pem", kGrantee, false},
            {OTHER_OWNER, "d11e0000-0000-4000-8000-0000000000db", "other-owner.pem", kOtherOwner, false},
            {KNOWN, "d11e0000-0000-4000-8000-0000000000dc", "known.pem", kKnown, false},
            {USER, kUser, "user.pem", kUser, false},
            {STRANGER, kStrangerApp, "stranger.pem", kStrangerApp, true},
        };
        for (const auto &l : launches)
            ASSERT_TRUE(on[l.sender].Launch(controller, port, device, network, l.id, keys.File(l.key), l.signer, l.plain,
                                            {}, false))
                << kSenderNames[l.sender];
        ASSERT_TRUE(on[UNSIGNED].Launch(controller, port, device, network, kUnsignedApp, "", nullptr, false, {}, false));
        ASSERT_TRUE(on[SESSION].Launch(controller, port, device, network, kSessionApp, "", nullptr, false, {"--encrypt"},
                                       false));
        for (int s = 0; s < SENDERS; s++)
            ASSERT_TRUE(on[s].Ready()) << kSenderNames[s];
    }

    /* The home network (the controller's own id as network) answers its
     * one method "Network" in encrypted sessions only, to a sender at
     * ordinary access; a request in the clear is not answered. */
    void HomeNetwork(bool owned)
    {
        App home[SENDERS];
        ASSERT_NO_FATAL_FAILURE(LaunchApps(home, device.c_str(), owned));
        const char *const expected = owned ? "    0     0     0  -403  -403     0  none  none  -403"
                                           : " none  none     0     0     0     0  none  none     0";
        const std::vector<std::string> codes = Words(expected);
        /* A few seconds are plenty for nine requests; the apps in the clear
         * wait that long for the answer they must not get. */
        for (int s = 0; s < SENDERS; s++)
            ASSERT_TRUE(home[s].peer.Command("wait 5") && home[s].peer.Command("asktag network: NONE Network {}"));
        for (int s = 0; s < SENDERS; s++) {
            uint64_t end = NowMs() + kPatienceMs;
            while (home[s].peer.Lines("reply network: ").empty() && home[s].peer.Lines("timeout network:").empty() &&
                   NowMs() < end) {
                for (App &app : home)
                    app.peer.Collect();
                Drain();
            }
            const std::string prefix = "reply network: ";
            const std::vector<std::string> got = home[s].peer.Lines(prefix);
            const std::string reply = got.empty() ? "no answer" : got.back().substr(prefix.size());
            EXPECT_EQ(CodeOf(reply), codes[s]) << "Network, " << kSenderNames[s] << ": " << reply;
            if (CodeOf(reply) == "0") {
                EXPECT_NE(reply.find(kNetwork), std::string::npos) << reply;
            }
        }
    }

    void Stop()
    {
        controller.Send("q");
        int status = controller.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    /* The owner shares the controller with the grantee: a grant for the
     * grantee's uuid, signed with the owner's key, installed through the
     * ownership session. */
    void Share()
    {
        const std::string grant =
            RunTool(std::string("/usr/bin/python3 ") + kSharePacker + " grant " + kGrant + " 0 " + device + " " +
                 kGrantee + " e5e5e5e5@example.com - 1 " + std::to_string(time(nullptr) - 60) + " 0 2 " + keys.File("owner.pem"));
        const std::string base64 = RunTool("/usr/bin/python3 -c \"import base64; print(base64.urlsafe_b64encode("
                                        "bytes.fromhex('" + grant + "')).decode())\"");
        const std::string reply = apps[OWNER].Send(
            "askon STRING:OwnerTrust share {\"cmd\":\"install\",\"grant\":\"" + base64 + "\"}", "share");
        ASSERT_EQ(reply, "{\"code\":0,\"data\":{\"result\":0}}");
    }

    /* Reads what every app, the stand-in cloud and the program printed, so
     * that none of them blocks on a full pipe (a router that cannot print
     * relays nothing, an app that cannot print sends no keep-alive). */
    void Drain()
    {
        for (App &app : apps)
            app.peer.Collect();
        cloud.router.Collect();
        cloud.auth.Collect();
        controller.WaitFor("\x01never", 5);
    }

    /* Every cell asked of every sender, the apps' requests outstanding
     * together, and a last "Read" behind them: the program answers one
     * request after the other, so once that one is answered every earlier
     * answer has come (or is coming in segments), and a cell without one
     * got none. Then the answers compared with the table. */
    void Matrix(bool owned)
    {
        const size_t cells = sizeof kCells / sizeof kCells[0];
        for (int s = 0; s < SENDERS; s++)
            ASSERT_TRUE(apps[s].peer.Command("wait 90"));
        /* Cell by cell, at most kInFlight answers awaited at a time: a
         * signed request is too long for one frame, and the program takes
         * only a few messages in segments at once (what comes beyond is
         * dropped, and these apps do not send it again). */
        for (size_t i = 0; i < cells; i++) {
            const Cell &cell = kCells[i];
            const std::vector<std::string> expected = Words(owned ? cell.owned : cell.unowned);
            std::string body = cell.body;
            for (size_t at; (at = body.find("$DEVICE")) != std::string::npos;)
                body.replace(at, 7, device);
            for (int s = 0; s < SENDERS; s++) {
                for (uint64_t end = NowMs() + kPatienceMs; InFlight() >= kInFlight && NowMs() < end;)
                    Drain();
                ASSERT_TRUE(apps[s].peer.Command("asktag m" + std::to_string(i) + ": " + cell.channel + " " +
                                                 cell.method + " " + body));
                if (expected[s] != "none")
                    awaited[s].insert((long)i);
            }
        }
        for (int s = 0; s < SENDERS; s++)
            ASSERT_TRUE(apps[s].peer.Command("asktag last: NONE Read {}"));
        for (int s = 0; s < SENDERS; s++) {
            uint64_t end = NowMs() + kPatienceMs;
            while (apps[s].peer.Lines("reply last: ").empty() && NowMs() < end)
                Drain();
            ASSERT_FALSE(apps[s].peer.Lines("reply last: ").empty()) << kSenderNames[s] << " got no answer at all";
            ASSERT_TRUE(apps[s].peer.Command("wait 10"));
        }
        /* An answer too large for one frame goes in segments, a few round
         * trips that can end after the last small answer: every answer the
         * table expects is waited for, a bounded time. */
        uint64_t end = NowMs() + kPatienceMs;
        for (bool missing = true; missing && NowMs() < end;) {
            missing = false;
            for (size_t i = 0; i < cells && !missing; i++) {
                const std::vector<std::string> expected = Words(owned ? kCells[i].owned : kCells[i].unowned);
                for (int s = 0; s < SENDERS && !missing; s++)
                    missing = expected[s] != "none" &&
                              apps[s].peer.Lines("reply m" + std::to_string(i) + ": ").empty();
            }
            if (missing)
                Drain();
        }
        std::string actual;
        for (size_t i = 0; i < cells; i++) {
            const Cell &cell = kCells[i];
            const std::vector<std::string> expected = Words(owned ? cell.owned : cell.unowned);
            actual += std::string("    {\"") + cell.channel + "\", \"" + cell.method + "\":";
            for (int s = 0; s < SENDERS; s++) {
                const std::string tag = "m" + std::to_string(i) + ":";
                const std::vector<std::string> got = apps[s].peer.Lines("reply " + tag + " ");
                const std::string reply = got.empty() ? "no answer" : got.back().substr(7 + tag.size());
                actual += " " + CodeOf(reply);
                EXPECT_EQ(CodeOf(reply), s < (int)expected.size() ? expected[s] : "?")
                    << cell.channel << " " << cell.method << " " << cell.body << ", " << kSenderNames[s] << ": " << reply;
            }
            actual += "\n";
        }
        if (HasFailure())
            printf("what came:\n%s", actual.c_str());
    }

    /* A replay session (a random channel the replay service gives the
     * requester) answers its requester alone: the user's, asked by every
     * app, answers the user in binary, encrypted, and nobody else. The
     * bodies: a heartbeat, a load of a series that does not exist (refused
     * with 0xFF) and a frame without its series (0xFE). */
    void ReplaySession()
    {
        const std::string reply = apps[USER].Send("askon STRING:Replay NewSession {}", "NewSession");
        const std::string key = "\"id\":\"";
        const size_t at = reply.find(key);
        ASSERT_NE(at, std::string::npos) << reply;
        const std::string channel = "UUID:" + reply.substr(at + key.size(), 36);
        const struct {
            const char *method, *body, *answer;
        } asks[] = {{"Heartbeat", "01", "raw 01"},
                    {"load", "01000000000000400080000000000000e1", "raw 01ff"},
                    {"SetFrame", "01", "raw 01fe"}};
        for (int s = 0; s < SENDERS; s++) {
            ASSERT_TRUE(apps[s].peer.Command("wait 5"));
            for (const auto &ask : asks)
                ASSERT_TRUE(apps[s].peer.Command("askraw " + channel + " " + ask.method + " 0 " + ask.body));
        }
        for (int s = 0; s < SENDERS; s++)
            for (const auto &ask : asks) {
                const std::string method = ask.method;
                uint64_t end = NowMs() + kPatienceMs;
                while (apps[s].peer.Lines("reply " + method + " ").empty() &&
                       apps[s].peer.Lines("timeout " + method).empty() && NowMs() < end)
                    Drain();
                const std::vector<std::string> got = apps[s].peer.Lines("reply " + method + " ");
                const std::string answer = got.empty() ? "none" : got.back().substr(7 + method.size());
                EXPECT_EQ(answer, s == USER ? ask.answer : "none") << method << ", " << kSenderNames[s];
            }
    }

    /* An owner-gated service's settings reach only a sender at owner level
     * through the core's "Read" (every other sender that may read gets the
     * rest). */
    void GatedSettings(bool owned)
    {
        for (int s = 0; s < SENDERS; s++) {
            const std::string reply = apps[s].Send("askon NONE Read {}", "Read");
            if (CodeOf(reply) != "0")
                continue;
            EXPECT_EQ(reply.find(kDaemonPath) != std::string::npos, owned && s == OWNER) << kSenderNames[s] << ": " << reply;
        }
    }

    /* "Discover" on the hardware session is answered to every sender,
     * signed or not, owned or not. */
    void Discover()
    {
        for (int s = 0; s < SENDERS; s++)
            ASSERT_TRUE(apps[s].peer.Command("discover 1"));
        for (int s = 0; s < SENDERS; s++) {
            uint64_t end = NowMs() + kPatienceMs;
            while (apps[s].peer.Lines("discovered 1 ").empty() && NowMs() < end)
                Drain();
            EXPECT_FALSE(apps[s].peer.Lines("discovered 1 ").empty()) << kSenderNames[s];
        }
    }

    /* Answers awaited, of all apps: the cells asked and not answered yet. */
    size_t InFlight()
    {
        size_t count = 0;
        for (int s = 0; s < SENDERS; s++) {
            apps[s].peer.Collect();
            const std::vector<std::string> &lines = apps[s].peer.lines;
            for (; read[s] < lines.size(); read[s]++)
                if (lines[read[s]].compare(0, 7, "reply m") == 0)
                    awaited[s].erase(atol(lines[read[s]].c_str() + 7));
            count += awaited[s].size();
        }
        return count;
    }

    /* The body the app sent last for method, as the hex of device_client's
     * "sent" line (signed, before encryption). */
    std::string LastSent(Sender sender, const std::string &method)
    {
        std::vector<std::string> sent = apps[sender].peer.Lines("sent " + method + " ");
        return sent.empty() ? "" : sent.back().substr(6 + method.size());
    }
};

}  // namespace
TEST_F(AuthorizationMatrixTest, AnOwnedControllerAnswersEachSenderAsItsRightsSay)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_NO_FATAL_FAILURE(Share());
    Matrix(true);
    ReplaySession();
    HomeNetwork(true);
    GatedSettings(true);
    Discover();
    Stop();
}

/* What a captured owner body is worth to others, whether a flood of offers
 * pushes out the owner's session, and what answers an encrypted request
 * behind its session's release. */
TEST_F(AuthorizationMatrixTest, AnOwnersRequestsCountOnlyFromTheOwner)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));

    /* The owner's signed "Read" body, sent again by others, counts for
     * nobody: not as an owner-level ask in the clear from another source,
     * nor inside another client's encrypted session. */
    ASSERT_EQ(CodeOf(apps[OWNER].Send("askon NONE Read {}", "Read")), "0");
    const std::string body = LastSent(OWNER, "Read");
    ASSERT_FALSE(body.empty());
    struct Replay {
        Sender by;
        const char *channel;
        const char *method;
    } replays[] = {
        {UNSIGNED, "NONE", "GetRights"},
        {UNSIGNED, "NONE", "SetRights"},
        {SESSION, "NONE", "SetRights"},
        {SESSION, "STRING:NLog", "clear"},
        {SESSION, "STRING:BASH", "status"},
    };
    for (const Replay &r : replays) {
        const std::string reply =
            apps[r.by].Send(std::string("askraw ") + r.channel + " " + r.method + " 1 " + body, r.method);
        EXPECT_EQ(CodeOf(reply), "-403") << kSenderNames[r.by] << " replays as " << r.method << ": " << reply;
    }
    /* The owner's signed "run" of the remote shell runs its command once:
     * sent again by a client in its own session it is refused. */
    const std::string mark = work.File("ran");
    const std::string run = apps[OWNER].Send("askon STRING:BASH run {\"cmd\":\"echo x >> " + mark + "\"}", "run");
    EXPECT_EQ(CodeOf(run), "0") << run;
    const std::string runBody = LastSent(OWNER, "run");
    for (Sender by : {SESSION, UNSIGNED}) {
        const std::string reply = apps[by].Send("askraw STRING:BASH run 1 " + runBody, "run");
        EXPECT_EQ(CodeOf(reply), by == SESSION ? "-403" : "-1") << kSenderNames[by] << " replays the run: " << reply;
    }
    EXPECT_EQ(ReadWholeFile(mark), "x\n") << "the command ran once";
    const std::string rights = apps[OWNER].Send("askon NONE GetRights {}", "GetRights");
    EXPECT_NE(rights.find(kUser), std::string::npos) << "the rights list is still there: " << rights;

    /* A flood of offers from one client keeps to that client's share: the
     * owner's session still carries its requests. */
    ASSERT_TRUE(apps[SESSION].peer.Command("offer 40"));
    /* Under the emulator the program takes the burst more slowly than it
     * comes, and what overflows its receive queue is dropped unanswered:
     * there the flood only has to pass the sender's own share of 4. */
    const size_t answered = Emulator() ? 5 : 40;
    uint64_t end = NowMs() + kPatienceMs, quiet = NowMs() + 10000;
    size_t seen = 0;
    while (seen < 40 && NowMs() < end && !(Emulator() && seen >= answered && NowMs() > quiet)) {
        Drain();
        size_t now = apps[SESSION].peer.Lines("offered ").size();
        if (now != seen)
            quiet = NowMs() + 10000;
        seen = now;
    }
    EXPECT_GE(seen, answered);
    EXPECT_EQ(CodeOf(apps[OWNER].Send("askon NONE GetRights {}", "GetRights")), "0");

    /* Behind its session's release an encrypted request gets no answer at
     * all, never one in the clear. */
    ASSERT_TRUE(apps[USER].peer.Command("release"));
    EXPECT_EQ(apps[USER].Send("askon NONE Read {}", "Read"), "no answer");
    EXPECT_TRUE(apps[USER].peer.Lines("reply Read plain").empty());

    Stop();
}

TEST_F(AuthorizationMatrixTest, AnUnownedControllerLetsAnyoneInBelowTheOwnerLevelOnly)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    Matrix(false);
    ReplaySession();
    HomeNetwork(false);
    GatedSettings(false);
    Discover();
    Stop();
}


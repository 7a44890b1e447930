/* What the core tells the cloud about the controller: the central-data
 * document and the list of addresses that receive alerts. */
#include "VaruRori.h"

#include "Libs/Communication/ComPublicKey.h"
#include "Libs/JSON/JSON.h"
#include "Libs/OwnerTrust/OwnerTrust.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

// Gathers what the core reports about itself into a JSON document and works out who receives alert
// mail. The recipients are the verified share mails joined with the owner's mail, and the filled
// document carries them beside the network, name, location, software version and local addresses.
// VaruRori_UpdateCloudClientData runs the whole path: it fetches the central document, has it
// filled in place and then signals the change. Name, location and network id are read from the
// shared g_VaruRori at that moment.
static const size_t VARURORI_SHARE_MAILS_SIZE = 640 + 1;
static const size_t VARURORI_ALERT_MAILS_SIZE = 768;
static const size_t VARURORI_LOCAL_IPS_SIZE = 1023 + 1;

/* 1 when one of the ";"-separated entries is the mail: compared up to its
 * first blank, ignoring case, after its leading blanks. */
static int VaruRori_MailListHas(const char *list, const char *mail)
{
    size_t length = strcspn(mail, " ");
    for (const char *entry = list; *entry;) {
        while (*entry == ' ')
            entry++;
        size_t entryLength = strcspn(entry, " ;");
        if (entryLength == length && strncasecmp(entry, mail, length) == 0)
            return 1;
        entry += strcspn(entry, ";");
        if (*entry == ';')
            entry++;
    }
    return 0;
}

static void VaruRori_OwnerMail(char *out, size_t size)
{
    out[0] = 0;
    // A pending owner yields an empty mail, so alerts reach an owner after ownership is complete.
    if (OwnerTrust_GetState() != OWNERTRUST_STATE_OWNED)
        return;
    ComPublicKey cert;
    memset(&cert, 0, sizeof(cert));
    if (OwnerTrust_GetOwnerCert(&cert) != 0)
        return;
    snprintf(out, size, "%s", cert.mail);
    ComPublicKey_Dispose(&cert);
}

int VaruRori_GetAlertMailList(char *out, size_t size)
{
    if (!out || size == 0)
        return -1;
    char shares[VARURORI_SHARE_MAILS_SIZE];
    if (OwnerTrust_Share_GetVerifiedMailList(shares, sizeof(shares)) != 0)
        shares[0] = 0;
    char owner[COMPUBLICKEY_MAIL_MAX + 1];
    VaruRori_OwnerMail(owner, sizeof(owner));
    // Shares, ";", owner and the terminator need at most 640 + 1 + COMPUBLICKEY_MAIL_MAX + 1
    // bytes, one less than this array, so the join is not cut.
    char list[VARURORI_SHARE_MAILS_SIZE + COMPUBLICKEY_MAIL_MAX + 2];
    if (!owner[0] || (owner[0] != ' ' && shares[0] && VaruRori_MailListHas(shares, owner)))
        snprintf(list, sizeof(list), "%s", shares);
    else if (!shares[0])
        snprintf(list, sizeof(list), "%s", owner);
    else
        snprintf(list, sizeof(list), "%s;%s", shares, owner);
    size_t length = strlen(list);
    // A list that does not fit is refused whole, because a cut could leave half an address.
    if (length + 1 > size) {
        out[0] = 0;
        return -2;
    }
    memcpy(out, list, length + 1);
    if (!list[0])
        return 0;
    // Entries are counted by their separators: "a;b" has one ";" and gives 2.
    int count = 1;
    for (const char *c = list; *c; c++)
        count += *c == ';';
    return count;
}

/* Every IPv4 address of an interface other than "lo", joined with ","; an
 * address that does not fit is left out. */
static void VaruRori_LocalIPs(char *out, size_t size)
{
    out[0] = 0;
    struct ifaddrs *addresses = NULL;
    if (getifaddrs(&addresses) != 0)
        return;
    size_t used = 0;
    for (struct ifaddrs *a = addresses; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name || strcmp(a->ifa_name, "lo") == 0)
            continue;
        char text[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &((struct sockaddr_in *)a->ifa_addr)->sin_addr, text, sizeof(text)))
            continue;
        size_t needed = strlen(text) + (used ? 1 : 0);
        // The last byte is kept for the terminator. Skipping instead of stopping lets a shorter
        // address further on still fit.
        if (used + needed + 1 > size)
            continue;
        used += (size_t)snprintf(out + used, size - used, "%s%s", used ? "," : "", text);
    }
    freeifaddrs(addresses);
}

void VaruRori_FillCentralData(json_t *document)
{
    if (!document)
        return;
    json_object_set_new(document, "network", json_string(ComValue_ToString(&g_VaruRori.networkId)));
    json_object_set_new(document, "name", json_string(JSON_getString(g_VaruRori.config, "name", "", NULL)));
    json_t *location = json_object_get(g_VaruRori.config, "location");
    // The default configuration holds null here, which adds no "location". The deep copy keeps the
    // document independent of the live configuration.
    if (json_is_object(location))
        json_object_set_new(document, "location", json_deep_copy(location));
    char mails[VARURORI_ALERT_MAILS_SIZE];
    if (VaruRori_GetAlertMailList(mails, sizeof(mails)) < 0)
        mails[0] = 0;
    // Set even when empty, so an older list in the document is replaced.
    json_object_set_new(document, "mail", json_string(mails));
    json_object_set_new(document, "software", json_integer(VARURORI_SOFTWARE_VERSION));
    char addresses[VARURORI_LOCAL_IPS_SIZE];
    VaruRori_LocalIPs(addresses, sizeof(addresses));
    if (addresses[0])
        json_object_set_new(document, "localIPs", json_string(addresses));
    json_object_set_new(document, "publicIP", json_integer(0));
}

void VaruRori_UpdateCloudClientData(void)
{
    json_t *document = VaruRori_GetCentralData();
    if (!document)
        return;
    VaruRori_FillCentralData(document);
    VaruRori_CentralDataUpdated();
}

/* Access manifests of MCP agents and the tokens they carry.
 *
 * An owner grants agents access by signing a manifest: the controller
 * networks (sites) it is valid for and up to 32 tokens, each known here
 * only by the SHA-256 of its 32-byte secret, with a scope and an optional
 * expiry. The signature covers a fixed little-endian transcript of the
 * manifest, never its JSON text, so the JSON may be reformatted in transit.
 *
 * Three tables, all static and fixed in size so that authorizing a request
 * allocates nothing:
 * - the seen table (8 rows): every manifest met, its signer, its version
 *   high-water mark, blocking and use figures; the MCP service persists it
 *   ("tokens.json") so marks and blocks survive restarts;
 * - the cache (2 slots): the manifests most recently used, with their
 *   sites and token hashes; never stored, so after a restart an agent is
 *   asked to attach its manifest again;
 * - the verdicts (8 slots): token digests already matched, so a repeated
 *   request skips the scan of up to 32 hashes.
 *
 * A manifest's signer is fixed by its first accepted version and must
 * still be a verified owner whenever the manifest is used: removing or
 * downgrading an owner ends its grants at the next request.
 *
 * Token texts and secrets are never logged; refusals name the manifest id
 * only. Single thread. */
#pragma once

#include <jansson.h>
#include <stdint.h>

#include "Libs/uuid/uuid.h"

constexpr int32_t MCP_MANIFEST_SITES = 8;
constexpr int32_t MCP_MANIFEST_TOKENS = 32;
constexpr uint32_t MCP_MANIFEST_TEXT = 48;          /* site names and token labels, characters */
constexpr uint32_t MCP_SIGNATURE_MAX = 256;
constexpr uint32_t MCP_TRANSCRIPT_MAX = 3511;       /* 55 + 64 * 8 + 92 * 32 */
constexpr int32_t MCP_SEEN_ROWS = 8;
constexpr int32_t MCP_CACHE_SLOTS = 2;
constexpr int32_t MCP_VERDICTS = 8;
constexpr uint32_t MCP_TOKEN_TEXT = 64;             /* Base64 characters of a token */

/* Token scope bits. */
enum McpTokenScope : uint32_t {
    McpTokenScope_READ = 1,     /* list_devices, list_points, read_point */
    McpTokenScope_WRITE = 2     /* write_point, pulse_point */
};

/* Refusal reasons; McpManifest_ReasonString gives their texts. */
enum McpReason : int32_t {
    McpReason_BAD_FORMAT = -1,
    McpReason_BAD_ENCODING = -2,
    McpReason_MANIFEST_NEEDED = -3,
    McpReason_MANIFEST_FORMAT = -4,
    McpReason_STALE_MANIFEST = -5,
    McpReason_WRONG_SIGNER = -6,
    McpReason_NO_OWNER_KEY = -7,
    McpReason_NOT_VERIFIED = -8,
    McpReason_BAD_SIGNATURE = -9,
    McpReason_BLOCKED = -10,
    McpReason_WRONG_SITE = -11,
    McpReason_UNKNOWN_SECRET = -12,
    McpReason_TIME_UNKNOWN = -13,
    McpReason_EXPIRED = -14,
    McpReason_SCOPE = -15,
    McpReason_MANIFESTS_FULL = -16,
    McpReason_INTERNAL = -17
};

typedef struct McpManifestSite {
    uuid network;
    char name[MCP_MANIFEST_TEXT + 1];
} McpManifestSite;

typedef struct McpManifestToken {
    uint8_t hash[32];                   /* SHA-256 of the secret */
    uint32_t scope;                     /* McpTokenScope bits, 1 to 3 */
    uint64_t expiresAt;                 /* seconds since 1970, 0 never */
    char label[MCP_MANIFEST_TEXT + 1];
} McpManifestToken;

/* A parsed manifest. */
typedef struct McpManifestData {
    uint8_t v;
    uuid manifestId;
    uint32_t version;
    uuid signerId;                      /* who says they signed it */
    uint8_t siteCount;
    McpManifestSite sites[MCP_MANIFEST_SITES];
    uint8_t tokenCount;
    McpManifestToken tokens[MCP_MANIFEST_TOKENS];
    uint32_t signSize;                  /* 1: 128-byte signature, 2: 256 bytes; 0 absent */
    uint8_t signature[MCP_SIGNATURE_MAX];
} McpManifestData;

/* One row of the seen table. */
typedef struct McpSeenRow {
    uuid manifestId;
    uuid signer;                        /* all-zero until a signature was accepted */
    uint32_t version;                   /* high-water mark */
    uint8_t blocked;
    uint64_t firstSeen;                 /* seconds since 1970, 0 clock not set */
    uint64_t lastUse;
    uint32_t calls;
} McpSeenRow;

/* What an authorized token may do. */
typedef struct McpGrant {
    uuid manifestId;
    uuid signer;
    uint32_t version;                   /* of the cached manifest */
    uint32_t scope;
    uint64_t expiresAt;
} McpGrant;

/* Manifests */
int McpManifest_Parse(McpManifestData *record, json_t *document);    /* 0, -4 (record cleared first) */
/* The signed bytes: their count, or -17 (logged) when the layout does not
 * add up or capacity is too small. */
int McpManifest_Transcript(const McpManifestData *record, uint8_t *out, uint32_t capacity);
/* 0 with the accepting owner; -4 signSize or transcript, -7 no owner key
 * to try, -8 only a pending owner's key verified, -9 no key verified, -17. */
int McpManifest_VerifySignature(const McpManifestData *record, uuid *signer);
/* 0 installed and cached; changed = 1 when the table must be saved; else
 * -4, -5, -6, -7, -8, -9, -10, -16 or -17 (each logged). */
int McpManifest_Install(const McpManifestData *record, int *changed);

/* Tokens. held gets the version the cache holds (0 none) on -3. 0, or
 * -1 all-zero manifest id, -2 not a token, -3 manifest needed, -7 its
 * signer is no longer an owner, -8 no longer verified (both drop the
 * cached manifest), -10 blocked, -11 not for this network, -12 unknown
 * secret, -13 an expiry and no wall clock, -14 expired. No allocation. */
int McpManifest_Authorize(const char *token, uint32_t heldByAgent, McpGrant *grant, uint32_t *held);
int McpManifest_HasScope(const McpGrant *grant, uint32_t bits);     /* 1 every bit granted, else 0 */
int McpManifest_NoteUse(const McpGrant *grant, uint64_t now);       /* 0, -1 no grant, -2 no row */

/* Owners' control */
int McpManifest_Block(const uuid *manifestId);      /* 0, -1 no id or all-zero, -16 every row blocked */
int McpManifest_Unblock(const uuid *manifestId);    /* 0, -1 no id or all-zero */

/* Read access for "status" */
int32_t McpManifest_SeenCount(void);
int McpManifest_GetSeen(int32_t index, McpSeenRow *out);                   /* 0, -1 */
int McpManifest_CachedCounts(const uuid *manifestId, int32_t *sites, int32_t *tokens);  /* 0, -1 not cached */
int McpManifest_FindSeen(const uuid *manifestId);   /* row index, -1 none */

/* State. Export: 0, -1 no output, -2/-3 no memory. Import: 0, -1 no
 * document; the table is replaced, cache and verdicts cleared. */
int McpManifest_ExportState(json_t **document);
int McpManifest_ImportState(json_t *document);
void McpManifest_ClearCache(void);                  /* cache and verdicts */
void McpManifest_Reset(void);                       /* also the table and the ticks */

/* Reasons */
const char *McpManifest_ReasonString(int32_t code); /* "refused" for codes outside the table */
/* Logs the refusal (warning) and gives the code back. */
int McpManifest_Refuse(int32_t code, const uuid *manifestId);
/* Either Base64 alphabet, trailing "=" ignored. Bytes decoded, or -1 no
 * text, -2 only "=", -3 not exactLength bytes (when exactLength is not 0),
 * -4 longer than capacity allows, -5 no memory, -6 a character outside the
 * alphabet (or a dangling last character). */
int McpManifest_DecodeBase64(const char *text, uint8_t *out, uint32_t capacity, uint32_t exactLength);

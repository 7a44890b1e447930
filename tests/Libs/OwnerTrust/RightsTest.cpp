/*
 * Checks how a textual rights list is scanned, matched, edited and stored. An entry is a subject
 * uuid, a '#', five slots and a ';', where a slot holds its own letter from LRWCD to grant, 'X' to
 * deny or '!' to say nothing. The first tests work on plain strings through the Rights_ calls, the
 * stored-list test goes through the OwnerTrust_ calls and keeps one global list from case to case,
 * and the last feeds mutated text to the scanner, the matcher and the remover.
 */
#include "OwnerTrustTestSupport.h"

#include "Libs/OwnerTrust/Rights.h"

#include <random>

using namespace ot;

namespace {

const std::string SIGNER = "0a0b0c0d-1111-4222-8333-444455556666";
const std::string UPPER = "0A0B0C0D-1111-4222-8333-444455556666";
const std::string EVERYONE = "00000000-0000-0000-0000-000000000000";

// Feeds the returned position back in until it is null, so the result shows the accepted entries
// in list order. The sixth byte of slots holds the terminator that lets it be appended as a
// string.
std::string Entries(const std::string &text)
{
    std::string out;
    uuid subject;
    char slots[6];
    const char *at = text.c_str();
    while ((at = Rights_GetNext(at, &subject, slots)) != nullptr)
        out += std::string(subject.text) + "#" + slots + " ";
    return out;
}

} // namespace

// A malformed entry costs just itself, since scanning resumes behind its ';'. That terminator is
// required: the same entry without it yields nothing.
TEST(Rights, ScanAcceptsOnlyCompleteEntries)
{
    struct Case {
        const char *name;
        std::string text, entries;
    } cases[] = {
        {"prefix removed", "U-" + SIGNER + "#LRWCD;", SIGNER + "#LRWCD "},
        {"every prefix letter", "A-" + SIGNER + "#L!!!!;G-" + EVERYONE + "#!R!!!;", SIGNER + "#L!!!! " + EVERYONE + "#!R!!! "},
        {"upper case parses", UPPER + "#LRWCD;", SIGNER + "#LRWCD "},
        {"three slots dropped", SIGNER + "#LRW;" + EVERYONE + "#XXXXX;", EVERYONE + "#XXXXX "},
        {"sixth character ends it", SIGNER + "#LRWCDE;", SIGNER + "#LRWCD "},
        {"no final terminator", SIGNER + "#LRWCD", ""},
        {"stray semicolons", ";;" + SIGNER + "#LRWCD;;", SIGNER + "#LRWCD "},
        {"not a uuid", "nobody#LRWCD;" + SIGNER + "#L!!!!;", SIGNER + "#L!!!! "},
        {"subject over 38 spoils its entry only", std::string(39, 'a') + "#LRWCD;" + SIGNER + "#LRWCD;", SIGNER + "#LRWCD "},
        {"empty", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.entries, Entries(c.text)) << c.name;
}

// The everyone entry denies slot 0 and is silent on slots 1 to 4, so the signer's own LRWCD is cut
// down to RWCD.
TEST(Rights, DenyWinsPerPermissionAndSubjectsCompareAsText)
{
    uuid signer = Uuid(SIGNER.c_str());
    std::string list = EVERYONE + "#X!!!!;" + SIGNER + "#LRWCD;";
    int expected[5] = {RIGHTS_DENIED, RIGHTS_GRANTED, RIGHTS_GRANTED, RIGHTS_GRANTED, RIGHTS_GRANTED};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(expected[i], Rights_Match(&signer, list.c_str(), i)) << i;
    /* A deny after a grant still wins. */
    EXPECT_EQ(RIGHTS_DENIED, Rights_Match(&signer, (SIGNER + "#LRWCD;" + SIGNER + "#X!!!!;").c_str(), 0));
    EXPECT_EQ(RIGHTS_NO_GRANT, Rights_Match(&signer, (SIGNER + "#!!!!!;").c_str(), 0));
    // Matching does not fold case as scanning does: the upper-case spelling of the same uuid finds
    // no grant, so a list has to be normalised before it is matched.
    EXPECT_EQ(RIGHTS_NO_GRANT, Rights_Match(&signer, (UPPER + "#LRWCD;").c_str(), 0));
    EXPECT_EQ(RIGHTS_GRANTED, Rights_Match(&signer, ("N-" + SIGNER + "#LRWCD;").c_str(), 0));
}

TEST(Rights, RemoveAndSetKeepOneEntryPerSubject)
{
    char text[200];
    snprintf(text, sizeof(text), "%s#LRWCD;%s#L!!!!;%s#!!!!!;", SIGNER.c_str(), EVERYONE.c_str(), SIGNER.c_str());
    EXPECT_EQ(2, Rights_Remove(text, SIGNER.c_str()));
    EXPECT_EQ(EVERYONE + "#L!!!!;", std::string(text));
    EXPECT_EQ(0, Rights_Remove(text, "0000"));
    EXPECT_EQ(0, Rights_Set(text, sizeof(text), EVERYONE.c_str(), "XXXXX"));
    EXPECT_EQ(EVERYONE + "#XXXXX;", std::string(text));
    // One entry takes 36 + 1 + 5 + 1 = 43 characters and a terminator, 44 bytes, so this buffer is
    // one byte short.
    char small[43] = "";
    EXPECT_EQ(-1, Rights_Set(small, sizeof(small), SIGNER.c_str(), "LRWCD"));
    EXPECT_EQ(-1, Rights_Set(nullptr, 10, SIGNER.c_str(), "LRWCD"));
}

// The cases depend on their order: a refused list must leave the one stored by the last accepted
// case, which is why three of them expect the same text.
TEST(Rights, StoredListIsNormalisedAndAuthorizesAnyGrant)
{
    Trust trust;
    ASSERT_EQ(0, OwnerTrust_Initialize());
    uuid signer = Uuid(SIGNER.c_str());
    uuid zero = Uuid(EVERYONE.c_str());
    struct Case {
        const char *name;
        std::string list;
        int code;
        std::string stored;
        int signerAllowed, zeroAllowed;
    } cases[] = {
        {"prefixed upper case", "U-" + UPPER + "#LRWCD;", 0, SIGNER + "#LRWCD;", 1, 0},
        {"later entry wins and moves last", SIGNER + "#L!!!!;" + EVERYONE + "#!!!!!;" + SIGNER + "#!!!!!;", 0,
         EVERYONE + "#!!!!!;" + SIGNER + "#!!!!!;", 0, 0},
        {"everyone, but never the unsigned", EVERYONE + "#!R!!!;", 0, EVERYONE + "#!R!!!;", 1, 0},
        {"deny one, grant others", EVERYONE + "#X!!!!;" + SIGNER + "#LRWCD;", 0,
         EVERYONE + "#X!!!!;" + SIGNER + "#LRWCD;", 1, 0},
        {"malformed slot keeps the old list", SIGNER + "#LRWCQ;", -1, EVERYONE + "#X!!!!;" + SIGNER + "#LRWCD;", 1, 0},
        {"a letter in the wrong slot", SIGNER + "#RLWCD;", -1, EVERYONE + "#X!!!!;" + SIGNER + "#LRWCD;", 1, 0},
        {"1024 characters", std::string(1024, ';'), -2, EVERYONE + "#X!!!!;" + SIGNER + "#LRWCD;", 1, 0},
        {"empty clears", "", 0, "", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, OwnerTrust_Rights_SetString(c.list.c_str())) << c.name;
        char stored[1100];
        ASSERT_EQ(0, OwnerTrust_Rights_GetString(stored, sizeof(stored))) << c.name;
        EXPECT_EQ(c.stored, std::string(stored)) << c.name;
        uint32_t length = 0;
        OwnerTrust_GetRights(nullptr, &length);
        // The reported length counts the terminator, 43 + 1 = 44 for one entry, but an empty list
        // reports 0 and not 1.
        EXPECT_EQ(c.stored.empty() ? 0u : c.stored.size() + 1, length) << c.name;
        EXPECT_EQ(c.signerAllowed, OwnerTrust_Rights_Authorizes(&signer, 0)) << c.name;
        EXPECT_EQ(0, OwnerTrust_Rights_Authorizes(&signer, 1)) << c.name;
        // The all-zero uuid is the subject of the everyone entry, yet a caller with that uuid gets
        // no access through it.
        EXPECT_EQ(c.zeroAllowed, OwnerTrust_Rights_Authorizes(&zero, 0)) << c.name;
    }
    char tiny[4];
    ASSERT_EQ(0, OwnerTrust_Rights_SetString((SIGNER + "#LRWCD;").c_str()));
    EXPECT_EQ(-2, OwnerTrust_Rights_GetString(tiny, sizeof(tiny)));
    EXPECT_EQ(-1, OwnerTrust_Rights_GetString(tiny, 0));
}

/* The list comes from a client: any text is scanned without reading past it. */
TEST(Rights, FuzzedListsNeverReadOutOfBounds)
{
    std::mt19937 random(103);
    const std::string alphabet = "0123456789abcdefABCDEF-#;LRWCDX!UGNA ";
    uuid signer = Uuid(SIGNER.c_str());
    for (int round = 0; round < 5000; round++) {
        // Odd rounds start from two valid entries, so single changes land in nearly correct text;
        // even rounds grow from nothing.
        std::string text = round % 2 ? SIGNER + "#LRWCD;" + EVERYONE + "#X!!!!;" : "";
        size_t length = random() % 120;
        for (size_t i = 0; i < length; i++) {
            if (!text.empty() && random() % 3 == 0)
                text[random() % text.size()] = alphabet[random() % alphabet.size()];
            else
                text += alphabet[random() % alphabet.size()];
        }
        // An allocation of the exact size puts the first byte past the terminator outside the
        // block, where a memory checker can notice a read.
        std::unique_ptr<char[]> copy(new char[text.size() + 1]);
        memcpy(copy.get(), text.c_str(), text.size() + 1);
        Entries(copy.get());
        for (int i = 0; i < 5; i++)
            Rights_Match(&signer, copy.get(), i);
        // Removal edits in place and needs a writable copy. The longest text is 86 + 119 = 205
        // characters, so nothing is cut off here.
        char buffer[256];
        snprintf(buffer, sizeof(buffer), "%s", copy.get());
        Rights_Remove(buffer, SIGNER.c_str());
    }
}

#include "Libs/Communication/ComID.h"

#include "ComValueTestHelpers.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string>

static ComID Sample()
{
    ComID id;
    ComID_Clear(&id);
    const uint8_t prefix[4] = {0xA3, 0xD1, 0xE7, 0x33};
    const uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(id.prefix, prefix, 4);
    memcpy(id.address, address, 6);
    return id;
}

static std::string Packed(const ComID &id)
{
    uint8_t out[16];
    memset(out, 0xEE, sizeof(out));
    ComID_Pack(&id, out);
    return Hex(out, 16);
}

TEST(ComID, RecordLayout)
{
    EXPECT_EQ(offsetof(ComID, prefix), 0u);
    EXPECT_EQ(offsetof(ComID, index), 4u);
    EXPECT_EQ(offsetof(ComID, kind), 8u);
    EXPECT_EQ(offsetof(ComID, valueType), 12u);
    EXPECT_EQ(offsetof(ComID, reserved), 16u);
    EXPECT_EQ(offsetof(ComID, address), 18u);
    EXPECT_EQ(sizeof(ComID), 24u);
    EXPECT_EQ(sizeof(g_ComID_StringBuffer), 37u);
}

TEST(ComID, PackedFormAndTexts)
{
    ComID id = Sample();
    EXPECT_EQ(Packed(id), "a3d1e733000000000000001122334455");
    EXPECT_STREQ(ComID_ToString(&id), "a3d1e733-0000-0000-0000-001122334455");
    EXPECT_EQ(ComID_ToString(&id), g_ComID_StringBuffer);
    EXPECT_STREQ(ComID_ToShortString(&id), "a3d1e733-001122334455");
    EXPECT_EQ(ComID_ToShortString(&id), g_ComID_StringBuffer);

    /* Every field in its place: index big-endian, low bytes of kind and
     * value type, byte 8 zero, the flags in bits 0..2; reserved not carried. */
    struct FieldCase {
        const char *label;
        void (*set)(ComID *);
        const char *packed;
    };
    const FieldCase cases[] = {
        {"index", [](ComID *i) { i->index = 0x1234; }, "a3d1e733123400000000001122334455"},
        {"kind and type", [](ComID *i) { i->kind = 9; i->valueType = 17; }, "a3d1e733000009110000001122334455"},
        {"first flag", [](ComID *i) { i->flagFirst = 1; }, "a3d1e733000000000001001122334455"},
        {"second flag", [](ComID *i) { i->flagSecond = 1; }, "a3d1e733000000000002001122334455"},
        {"third flag", [](ComID *i) { i->flagThird = 1; }, "a3d1e733000000000004001122334455"},
        {"reserved", [](ComID *i) { i->reserved = 0xFF; }, "a3d1e733000000000000001122334455"},
    };
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.label);
        ComID changed = Sample();
        c.set(&changed);
        EXPECT_EQ(Packed(changed), c.packed);
        uint8_t packed[16];
        ComID_Pack(&changed, packed);
        ComID back;
        memset(&back, 0x55, sizeof(back));
        ASSERT_EQ(ComID_Unpack(packed, &back), 1);
        EXPECT_EQ(ComID_Compare(&back, &changed), 1);
        EXPECT_EQ(Packed(back), c.packed);
        ComID parsed;
        ASSERT_EQ(ComID_Parse(ComID_ToString(&changed), &parsed), 1);
        EXPECT_EQ(Packed(parsed), c.packed);
    }
    EXPECT_STREQ(ComID_ToString(nullptr), "");
    EXPECT_STREQ(ComID_ToShortString(nullptr), "");
}

TEST(ComID, UnpackAndParseRefuseWhatIsNoId)
{
    struct RefuseCase {
        const char *label;
        const char *text;
        int result;
    };
    const RefuseCase cases[] = {
        {"plain device", "a3d1e733-0000-0000-0000-001122334455", 1},
        {"kind 9 type 17", "a3d1e733-0000-0911-0000-001122334455", 1},
        {"upper case", "A3D1E733-0000-0000-0007-00112233AABB", 1},
        {"kind 10", "a3d1e733-0000-0a00-0000-001122334455", 0},
        {"kind 0 with a value type", "a3d1e733-0000-0001-0000-001122334455", 0},
        {"value type 18", "a3d1e733-0000-0112-0000-001122334455", 0},
        {"byte 8 not 0", "a3d1e733-0000-0000-0100-001122334455", 0},
        {"byte 9 = 08", "a3d1e733-0000-0000-0008-001122334455", 0},
        {"byte 9 = 07", "a3d1e733-0000-0000-0007-001122334455", 1},
        {"35 characters", "a3d1e733-0000-0000-0000-00112233445", 0},
        {"37 characters", "a3d1e733-0000-0000-0000-0011223344556", 0},
        {"no dashes", "a3d1e73300000000000000112233445500ab", 0},
        {"dash misplaced", "a3d1e73-30000-0000-0000-001122334455", 0},
        {"not hex", "a3d1e733-0000-0000-0000-00112233445g", 0},
        {"signs are not hex", "a3d1e733-0000-0000-0000-+01122334455", 0},
        {"empty", "", 0},
    };
    for (const RefuseCase &c : cases) {
        SCOPED_TRACE(c.label);
        ComID id;
        EXPECT_EQ(ComID_Parse(c.text, &id), c.result);
        if (c.result) {
            EXPECT_STRCASEEQ(ComID_ToString(&id), c.text);
        }
    }
    ComID id;
    EXPECT_EQ(ComID_Parse(nullptr, &id), 0);
    EXPECT_EQ(ComID_Parse("a3d1e733-0000-0000-0000-001122334455", nullptr), 0);

    const uint8_t kind10[16] = {0xA3, 0xD1, 0xE7, 0x33, 0, 0, 10, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ComID_Unpack(kind10, &id), 0);
    EXPECT_EQ(ComID_Unpack(nullptr, &id), 0);
    EXPECT_EQ(ComID_Unpack(kind10, nullptr), 0);
}

TEST(ComID, CompareAnswersOneForEqual)
{
    ComID a = Sample();
    ComID b = Sample();
    EXPECT_EQ(ComID_Compare(&a, &b), 1);
    /* The reserved byte is not part of the identity. */
    b.reserved = 0x42;
    EXPECT_EQ(ComID_Compare(&a, &b), 1);
    EXPECT_EQ(ComID_Compare(&b, &a), 1);
    b.address[5] = 0x56;
    EXPECT_EQ(ComID_Compare(&a, &b), 0);
    EXPECT_EQ(ComID_Compare(&b, &a), 0);
    b = Sample();
    b.flagThird = 1;
    EXPECT_EQ(ComID_Compare(&a, &b), 0);
    EXPECT_EQ(ComID_Compare(&a, nullptr), 0);
    EXPECT_EQ(ComID_Compare(nullptr, &a), 0);
}

TEST(ComID, CopyTakesTheSourceFirstAndSetTheDestinationFirst)
{
    ComID source = Sample();
    source.index = 7;
    source.reserved = 9;
    source.flagSecond = 1;
    ComID destination;
    ComID_Clear(&destination);

    ComID_Copy(&source, &destination);
    EXPECT_EQ(memcmp(&source, &destination, sizeof(ComID)), 0);
    EXPECT_EQ(destination.index, 7);
    EXPECT_EQ(destination.reserved, 9);

    /* The other order overwrites the first argument instead. */
    ComID blank;
    ComID_Clear(&blank);
    ComID target = Sample();
    ComID_Copy(&blank, &target);
    EXPECT_EQ(ComID_Compare(&target, &blank), 1);
    EXPECT_EQ(target.prefix[0], 0);

    ComID setTarget;
    ComID_Clear(&setTarget);
    ComID_Set(&setTarget, &source);
    EXPECT_EQ(ComID_Compare(&setTarget, &source), 1);
    EXPECT_EQ(setTarget.reserved, 9);
    EXPECT_EQ(setTarget.flagSecond, 1);
    ComID keep = Sample();
    ComID_Set(&keep, &blank);
    EXPECT_EQ(keep.prefix[0], 0);

    /* Absent arguments change nothing. */
    ComID untouched = Sample();
    ComID_Copy(nullptr, &untouched);
    ComID_Copy(&blank, nullptr);
    ComID_Set(&untouched, nullptr);
    ComID_Set(nullptr, &blank);
    EXPECT_EQ(untouched.prefix[0], 0xA3);

    ComID cleared = Sample();
    ComID_Clear(&cleared);
    EXPECT_EQ(Packed(cleared), std::string(32, '0'));
}

TEST(ComID, AsUuidAndAsComValue)
{
    ComID id = Sample();
    id.index = 0x0102;
    uuid u;
    memset(&u, 0, sizeof(u));
    ComID_ToUUID(&id, &u);
    EXPECT_EQ(Hex(u.data, 16), "a3d1e733010200000000001122334455");
    EXPECT_STREQ(u.text, "a3d1e733-0102-0000-0000-001122334455");
    ComID_ToUUID(nullptr, &u);
    ComID_ToUUID(&id, nullptr);

    ComValue v;
    ASSERT_EQ(ComID_ToComValue(&id, &v), 42);
    EXPECT_EQ(v.type, UUID);
    EXPECT_EQ(Hex(v.value, 16), "a3d1e733010200000000001122334455");
    EXPECT_STREQ(g_StringBuffer, "UUID(a3d1e733-0102-0000-0000-001122334455)");
    EXPECT_EQ(ComID_ToComValue(nullptr, &v), -1);

    ComID back;
    ComID_Clear(&back);
    EXPECT_EQ(ComID_FromComValue(&back, &v), 0);
    EXPECT_EQ(ComID_Compare(&back, &id), 1);
    EXPECT_EQ(ComID_FromComValue(nullptr, &v), -1);
    EXPECT_EQ(ComID_FromComValue(&back, nullptr), -1);
    ComValue notUuid = Num<uint32_t>(UI32, 1);
    EXPECT_EQ(ComID_FromComValue(&back, &notUuid), -2);
    ComValue refused = Bytes(UUID, Unhex("a3d1e73300000a000000001122334455"));
    EXPECT_EQ(ComID_FromComValue(&back, &refused), -3);

    /* Every packed field survives the trip through a UUID value. */
    ComID full = Sample();
    full.index = 0xBEEF;
    full.kind = 9;
    full.valueType = DOUBLE;
    full.flagFirst = 1;
    full.flagSecond = 1;
    full.flagThird = 1;
    ASSERT_EQ(ComID_ToComValue(&full, &v), 42);
    EXPECT_EQ(Hex(v.value, 16), "a3d1e733beef090b0007001122334455");
    ComID_Clear(&back);
    ASSERT_EQ(ComID_FromComValue(&back, &v), 0);
    EXPECT_EQ(ComID_Compare(&back, &full), 1);
    EXPECT_EQ(back.kind, 9u);
    EXPECT_EQ(back.valueType, (uint32_t)DOUBLE);
    EXPECT_EQ(back.flagThird, 1);

    ComID_Printf(&id);
    ComID_Printf(nullptr);
}

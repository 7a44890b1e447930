/* SPAKE2+ against RFC 9383 Appendix C (P-256): from the RFC's w0, L, X and
 * y the verifier must reach the RFC's Y, Z and V exactly. The RFC's
 * confirmation values come from another key schedule (with identities and
 * a different context), so confirmations are checked between the two sides
 * here and against the Python prover in the passcode tests. */
#include "Libs/OwnerTrust/spake2p.h"

#include "Libs/OwnerTrust/crypto.h"

#include "EnrolOracle.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Scalars are 32 bytes and points 65, uncompressed with a leading 04. They hang together: L =
// w1*G, the prover's share is x*G + w0*M and the verifier's is y*G + w0*N.
const char *kW0 = "bb8e1bbcf3c48f62c08db243652ae55d3e5586053fca77102994f23ad95491b3";
const char *kW1 = "7e945f34d78785b8a3ef44d0df5a1a97d6b3b460409a345ca7830387a74b1dba";
const char *kL = "04eb7c9db3d9a9eb1f8adab81b5794c1f13ae3e225efbe91ea487425854c7fc00f00bfedcbd09b2400142d40a14f2064ef"
                 "31dfaa903b91d1faea7093d835966efd";
const char *kX = "d1232c8e8693d02368976c174e2088851b8365d0d79a9eee709c6a05a2fad539";
const char *kShareP = "04ef3bd051bf78a2234ec0df197f7828060fe9856503579bb1733009042c15c0c1de127727f418b5966afadfdd95a6e4"
                      "591d171056b333dab97a79c7193e341727";
const char *kY = "717a72348a182085109c8d3917d6c43d59b224dc6a7fc4f0483232fa6516d8b3";
const char *kShareV = "04c0f65da0d11927bdf5d560c69e1d7d939a05b0e88291887d679fcadea75810fb5cc1ca7494db39e82ff2f50665255d"
                      "76173e09986ab46742c798a9a68437b048";
// Z is y times the prover's share with w0*M taken off, and V is y*L. A prover gets the same two
// points from x and w1.
const char *kZ = "04bbfce7dd7f277819c8da21544afb7964705569bdf12fb92aa388059408d50091a0c5f1d3127f56813b5337f9e4e67e2c"
                 "a633117a4fbd559946ab474356c41839";
const char *kV = "0458bf27c6bca011c9ce1930e8984a797a3419797b936629a5a937cf2f11c8b9514b82b993da8a46e664f23db7c01edc87"
                 "faa530db01c2ee405230b18997f16b68";

// Collects a copy of each transcript the hook reports, so a test can read it after the call has
// returned. Record is static because the hook takes a plain function, with the object passed as
// its context.
struct Transcripts {
    std::vector<Bytes> seen;
    static void Record(void *context, const uint8_t *tt, size_t length)
    {
        static_cast<Transcripts *>(context)->seen.push_back(Bytes(tt, tt + length));
    }
};

/* Field n (0 context ... 9 w0) of a transcript: its length and bytes. */
Bytes Field(const Bytes &tt, int n)
{
    // Walks from field to field, since a field's start depends on the lengths before it. With a
    // 32-byte context and two empty identities, fields 1, 2 and 3 start at 40, 48 and 56.
    size_t at = 0;
    for (int i = 0;; i++) {
        uint64_t length = 0;
        // The length is eight bytes, lowest first: 20 followed by seven zeros is 32. Reading past
        // the transcript's end throws through at().
        for (int b = 7; b >= 0; b--)
            length = (length << 8) | tt.at(at + (size_t)b);
        if (i == n)
            return Bytes(tt.begin() + (long)at + 8, tt.begin() + (long)(at + 8 + length));
        at += 8 + length;
    }
}

// Gives the tests the decoded vectors and a recorder for transcripts. The context is 32 bytes of
// 5C rather than the RFC's, so Z, V and the shares can match the RFC while the confirmations
// cannot.
struct RfcExchange : ::testing::Test {
    void SetUp() override
    {
        context = Bytes(32, 0x5C);
        w0 = FromHex(kW0);
        w1 = FromHex(kW1);
        L = FromHex(kL);
        Spake2p_SetTranscriptHook(Transcripts::Record, &transcripts);
    }
    // The hook holds a pointer into this fixture, so it must be cleared before the fixture is
    // destroyed.
    void TearDown() override { Spake2p_SetTranscriptHook(nullptr, nullptr); }

    Bytes context, w0, w1, L;
    Transcripts transcripts;
};

} // namespace

TEST_F(RfcExchange, VerifierReachesTheRfcSharesAndSharedPoints)
{
    uint8_t L1[65];
    // Ties w1 to L before either is used: the verifier gets only L, the prover only w1.
    ASSERT_EQ(MatterCrypto_P256_MulG(w1.data(), L1), 0);
    EXPECT_EQ(Hex(L1, 65), kL);

    Spake2pVerifier v;
    ASSERT_EQ(Spake2p_Verifier_Begin(&v, context.data(), w0.data(), L.data()), 0);
    uint8_t Y[65], cB[32];
    // Passing the RFC's y fixes the verifier's share, so it can be compared with the vector. The
    // temporaries from FromHex live until the call returns.
    ASSERT_EQ(Spake2p_Verifier_Process(&v, FromHex(kShareP).data(), FromHex(kY).data(), Y, cB), 0);
    EXPECT_EQ(Hex(Y, 65), kShareV);

    ASSERT_EQ(transcripts.seen.size(), 1u);
    const Bytes &tt = transcripts.seen[0];
    // Ten 8-byte lengths, the context, the six points M, N, X, Y, Z and V, and w0: 80 + 32 + 390 +
    // 32 = 534 bytes.
    EXPECT_EQ(tt.size(), 10 * 8 + 32 + 6 * 65 + 32u);
    EXPECT_EQ(Field(tt, 0), context);
    EXPECT_TRUE(Field(tt, 1).empty() && Field(tt, 2).empty()) << "no identities";
    EXPECT_EQ(Field(tt, 3), Bytes(Spake2p_M, Spake2p_M + 65));
    EXPECT_EQ(Field(tt, 4), Bytes(Spake2p_N, Spake2p_N + 65));
    EXPECT_EQ(Hex(Field(tt, 5)), kShareP);
    EXPECT_EQ(Hex(Field(tt, 6)), kShareV);
    EXPECT_EQ(Hex(Field(tt, 7)), kZ);
    EXPECT_EQ(Hex(Field(tt, 8)), kV);
    EXPECT_EQ(Hex(Field(tt, 9)), kW0);

    /* The key schedule on this transcript, computed outside. */
    uint8_t h[32], kc[32], mac[32];
    // Only the first 16 bytes of this hash go into HKDF. Of its 32 output bytes, the first half
    // keys the prover's confirmation and the second half the verifier's.
    ASSERT_EQ(MatterCrypto_SHA256(tt.data(), tt.size(), h), 0);
    std::string out = RunCommand("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:" + Hex(h, 16) +
                                 " -kdfopt hexinfo:" + Hex(ToBytes("ConfirmationKeys")) + " HKDF | tr -d ':\\n'");
    Bytes confirmKeys = FromHex(out);
    // Stops the test when openssl printed something else, before 32 bytes are copied out of a
    // shorter buffer.
    ASSERT_EQ(confirmKeys.size(), 32u);
    memcpy(kc, confirmKeys.data(), 32);
    // Each side authenticates the other's share: the verifier's value is a MAC over X, the
    // prover's one over Y. Swapping key halves or shares would break both checks.
    ASSERT_EQ(MatterCrypto_HMAC_SHA256(kc + 16, 16, FromHex(kShareP).data(), 65, mac), 0);
    EXPECT_EQ(Hex(cB, 32), Hex(mac, 32));
    ASSERT_EQ(MatterCrypto_HMAC_SHA256(kc, 16, Y, 65, mac), 0);
    EXPECT_EQ(Spake2p_Verifier_Confirm(&v, mac), 0);
}

TEST_F(RfcExchange, ProverAndVerifierAgreeOnlyWhenBothHoldTheCode)
{
    // A flip of 1 changes the last bit of the prover's scalar, so w0 ends in b2 instead of b3, or
    // w1 in bb instead of ba. The verifier keeps the right values, and the prover notices first,
    // with -3.
    struct {
        const char *what;
        uint8_t w0Flip, w1Flip;
        int proverResult;
    } cases[] = {{"same code", 0, 0, 0}, {"other w0", 1, 0, -3}, {"other w1", 0, 1, -3}};
    for (const auto &c : cases) {
        Bytes pw0 = w0, pw1 = w1;
        pw0[31] ^= c.w0Flip;
        pw1[31] ^= c.w1Flip;
        Spake2pProver p;
        Spake2pVerifier v;
        uint8_t X[65], Y[65], cB[32], cA[32];
        ASSERT_EQ(Spake2p_Prover_Begin(&p, context.data(), pw0.data(), pw1.data()), 0);
        ASSERT_EQ(Spake2p_Prover_MakeShare(&p, FromHex(kX).data(), X), 0);
        // w1 does not enter the share, so the RFC's X must also come out in the "other w1" case;
        // only a changed w0 moves it.
        if (!c.w0Flip) {
            EXPECT_EQ(Hex(X, 65), kShareP) << "X = x*G + w0*M";
        }
        ASSERT_EQ(Spake2p_Verifier_Begin(&v, context.data(), w0.data(), L.data()), 0);
        ASSERT_EQ(Spake2p_Verifier_Process(&v, X, nullptr, Y, cB), 0);
        EXPECT_EQ(Spake2p_Prover_Process(&p, Y, cB, cA), c.proverResult) << c.what;
        // A prover that refused the verifier has no confirmation or keys to compare.
        if (c.proverResult != 0)
            continue;
        EXPECT_EQ(Spake2p_Verifier_Confirm(&v, cA), 0);
        uint8_t keysP[48], keysV[48];
        ASSERT_EQ(Spake2p_Prover_SessionKeys(&p, keysP), 0);
        ASSERT_EQ(Spake2p_Verifier_SessionKeys(&v, keysV), 0);
        EXPECT_EQ(Hex(keysP, 48), Hex(keysV, 48));
        // Runs after a good confirmation on the same verifier: an earlier success must not carry a
        // wrong value through.
        cA[0] ^= 0x80;
        EXPECT_EQ(Spake2p_Verifier_Confirm(&v, cA), -3) << "one bit off";
    }
}

TEST_F(RfcExchange, VerifierRefusesSharesItMustNotUse)
{
    Spake2pVerifier v;
    uint8_t Y[65], cB[32];
    ASSERT_EQ(Spake2p_Verifier_Begin(&v, context.data(), w0.data(), L.data()), 0);
    EXPECT_EQ(Spake2p_Verifier_Confirm(&v, cB), -4) << "nothing processed yet";
    EXPECT_EQ(Spake2p_Verifier_SessionKeys(&v, cB), -4);

    Bytes compressed = FromHex(kShareP);
    // The parity of the last byte picks the prefix: it is 27, odd, so the first byte becomes 03.
    // The buffer stays 65 bytes long, and only the prefix marks it as compressed.
    compressed[0] = 0x02 | (compressed[64] & 1);
    Bytes offCurve = FromHex(kShareP);
    // Byte 40 lies in the y coordinate, bytes 33 to 64, so x stays and the pair no longer solves
    // the curve equation.
    offCurve[40] ^= 0x04;
    /* X = w0*M leaves the point at infinity once the blinding is taken off. */
    Bytes w0M(65);
    ASSERT_EQ(MatterCrypto_P256_Mul(w0.data(), Spake2p_M, w0M.data()), 0);
    Bytes zeroY(32, 0);
    struct {
        const char *what;
        Bytes X;
        const uint8_t *y;
        int expected;
    } cases[] = {
        {"compressed share", compressed, nullptr, -1},
        {"share off the curve", offCurve, nullptr, -1},
        {"share that cancels the blinding", w0M, nullptr, -2},
        {"zero y", FromHex(kShareP), zeroY.data(), -2},
    };
    // All cases share one verifier that was begun once. A refused share must leave nothing to
    // confirm, yet let the next Process call run and return its own code.
    for (const auto &c : cases) {
        EXPECT_EQ(Spake2p_Verifier_Process(&v, c.X.data(), c.y, Y, cB), c.expected) << c.what;
        EXPECT_EQ(Spake2p_Verifier_Confirm(&v, cB), -4) << c.what << ": nothing to confirm";
    }
    // A bad L is refused at Begin, before any share is seen.
    Bytes badL = L;
    badL[64] ^= 1;
    EXPECT_EQ(Spake2p_Verifier_Begin(&v, context.data(), w0.data(), badL.data()), -1);
}

/* w0*M and w0*N are kept between steps: a step for another w0, a
 * prepared or forgotten blinding, must never hand one verifier's points to
 * another. Each Y is checked against y*G + w0*N made here from the
 * primitives. */
TEST_F(RfcExchange, KeptBlindingServesOnlyItsOwnW0)
{
    // Byte 5 goes from c4 to e5. The leading byte stays bb, so the scalar remains below the group
    // order.
    Bytes otherW0 = w0;
    otherW0[5] ^= 0x21;
    Bytes y = FromHex(kY);
    // Recomputes the share without the kept points, so a stale w0*N cannot spoil both sides of the
    // comparison. EXPECT is used because ASSERT cannot return from a function with a value.
    auto expectedY = [&](const Bytes &scalar) {
        uint8_t a[65], b[65], sum[65];
        EXPECT_EQ(MatterCrypto_P256_MulG(y.data(), a), 0);
        EXPECT_EQ(MatterCrypto_P256_Mul(scalar.data(), Spake2p_N, b), 0);
        EXPECT_EQ(MatterCrypto_P256_PointAdd(a, b, sum), 0);
        return Hex(sum, 65);
    };
    enum { STEP, PREPARE_OTHER, FORGET };
    struct {
        const char *what;
        int before;
        const Bytes *w0;
    } steps[] = {
        {"first step", STEP, &w0},
        {"again, kept", STEP, &w0},
        {"another verifier", STEP, &otherW0},
        {"back to the first", STEP, &w0},
        {"another one prepared", PREPARE_OTHER, &w0},
        {"forgotten", FORGET, &w0},
        {"forgotten, another", FORGET, &otherW0},
    };
    for (const auto &step : steps) {
        // Prepares the other w0 while this step uses the first one, so the kept points are wrong
        // for it and have to be replaced.
        if (step.before == PREPARE_OTHER) {
            ASSERT_EQ(Spake2p_PrepareBlinding(otherW0.data()), 0);
        }
        if (step.before == FORGET)
            Spake2p_ForgetBlinding();
        Spake2pVerifier v;
        uint8_t Y[65], cB[32];
        ASSERT_EQ(Spake2p_Verifier_Begin(&v, context.data(), step.w0->data(), L.data()), 0);
        ASSERT_EQ(Spake2p_Verifier_Process(&v, FromHex(kShareP).data(), y.data(), Y, cB), 0) << step.what;
        EXPECT_EQ(Hex(Y, 65), expectedY(*step.w0)) << step.what;
        // The RFC's values hold only for its own w0, told here by the pointer. Checking Z as well
        // covers w0*M, which the verifier's share does not depend on.
        if (step.w0 == &w0) {
            EXPECT_EQ(Hex(Y, 65), kShareV) << step.what;
            EXPECT_EQ(Hex(Field(transcripts.seen.back(), 7)), kZ) << step.what;
        }
    }
    EXPECT_EQ(Spake2p_PrepareBlinding(nullptr), -1);
    // The blinding outlives a verifier, so it is dropped here rather than left for the next test.
    Spake2p_ForgetBlinding();
}

/* The code-based variant's helpers against python's hashlib and PBKDF2. */
TEST(Spake2p, PasscodeDerivationAndContextMatchPython)
{
    Bytes salt = ToBytes("SPAKE2P Key Salt");
    uint8_t w0[32], w1[32], L[65], w0b[32], ctx[32];
    // The two derivations must agree: the same w0, and an L equal to w1*G. The passcode is hashed
    // as four bytes, lowest first, so 20202021 is 25 42 34 01.
    ASSERT_EQ(Spake2p_DeriveW0W1(20202021, salt.data(), salt.size(), 1000, w0, w1), 0);
    ASSERT_EQ(Spake2p_DeriveW0L(20202021, salt.data(), salt.size(), 1000, w0b, L), 0);
    Bytes a = ToBytes("first"), b = ToBytes("second part");
    ASSERT_EQ(Spake2p_Context(a.data(), a.size(), b.data(), b.size(), ctx), 0);

    // PBKDF2 yields 80 bytes; each 40-byte half is read highest byte first and reduced modulo the
    // group order. The context hash joins the prefix and both parts without lengths or separators.
    std::string out = RunCommand(
        "/usr/bin/python3 -c \"import hashlib\n"
        "n=0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551\n"
        "ws=hashlib.pbkdf2_hmac('sha256',(20202021).to_bytes(4,'little'),b'SPAKE2P Key Salt',1000,80)\n"
        "print('w0',(int.from_bytes(ws[:40],'big')%n).to_bytes(32,'big').hex())\n"
        "print('w1',(int.from_bytes(ws[40:],'big')%n).to_bytes(32,'big').hex())\n"
        "print('ctx',hashlib.sha256(b'CHIP PAKE V1 Commissioning'+b'first'+b'second part').hexdigest())\"");
    auto fields = ParseNamedLines(out);
    EXPECT_EQ(Hex(w0, 32), fields["w0"]);
    EXPECT_EQ(Hex(w1, 32), fields["w1"]);
    EXPECT_EQ(Hex(w0b, 32), fields["w0"]);
    EXPECT_EQ(Hex(ctx, 32), fields["ctx"]);
    uint8_t L1[65];
    // Python prints no L, so it is checked through the w1 already compared above.
    ASSERT_EQ(MatterCrypto_P256_MulG(w1, L1), 0);
    EXPECT_EQ(Hex(L, 65), Hex(L1, 65));
}

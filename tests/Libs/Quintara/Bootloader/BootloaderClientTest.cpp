/* The bootloader client without a line: heartbeats and the decision to
 * update, the ".ofw" check against the MCU, the chunked programming with
 * its resends and time-outs, the erase, the halt after four attempts and
 * the API's refusals. Files come from the Python writer. */
#include "BootloaderTestSupport.h"

#include "Libs/Communication/Buffer.h"

#include <sys/stat.h>
#include <unistd.h>

// Steps one client by hand through its update states and checks state, error code, log text and
// outgoing messages after each step. A rig owns the client and a test clock, so time-outs pass
// only when a test advances that clock. Deliver() feeds in an MCU message, Work() makes one timed
// step, and Next() asks for a message, which can itself change the state, so the order of these
// calls matters. Mcu() fills the hardware record that the client shares with the rig, and
// ProgramRig adds a matching file and carries the client through the erase to the first chunk.
static bool Exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

TEST(BootloaderClient, HeartbeatsTellTheMcuAndWhetherAnUpdateIsDue)
{
    struct Case {
        const char *name;
        uint8_t mode;
        uint32_t version;
        int32_t target;
        uint8_t hold;
        int32_t expected;
    };
    // In application mode a target of -1 or 1 starts nothing, 0 starts a look for the latest, and
    // other values are compared with the running version: 11 against 12 starts, 12 against 12
    // stays Idle. Bootloader mode starts even with target -1. A hold beats all of this.
    const Case cases[] = {
        {"runs its target", 2, 12, 12, 0, QuintaraBootloaderClient_State_Idle},
        {"runs another than its target", 2, 11, 12, 0, QuintaraBootloaderClient_State_Starting},
        {"a target below -1 differs", 2, 11, -5, 0, QuintaraBootloaderClient_State_Starting},
        {"target not set", 2, 11, -1, 0, QuintaraBootloaderClient_State_Idle},
        {"no automatic update", 2, 11, 1, 0, QuintaraBootloaderClient_State_Idle},
        {"follows the latest", 2, 11, 0, 0, QuintaraBootloaderClient_State_Starting},
        {"in its bootloader", 1, 0, -1, 0, QuintaraBootloaderClient_State_Starting},
        {"held", 2, 11, 12, 1, QuintaraBootloaderClient_State_Idle},
        {"held in its bootloader", 1, 0, 12, 1, QuintaraBootloaderClient_State_Idle},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClientRig rig;
        // A mode 1 heartbeat carries no target, so the wish has to be in the record before the
        // message arrives.
        rig.info.fwTarget = c.target;
        // The decision falls while the heartbeat is being handled, so the hold must be set first.
        QuintaraBootloaderClient_HoldUpdates(rig.client, c.hold);
        rig.Heartbeat(c.mode, c.version, c.target, "beta-2");
        EXPECT_EQ(rig.State(), c.expected);
        EXPECT_EQ(rig.info.mode, c.mode);
        EXPECT_EQ(rig.info.fwVersion, c.version);
        // The info record starts zeroed, so the heartbeat falls back to model "PT" with number 3;
        // the hardware version 2 is fixed in the body the rig builds.
        EXPECT_STREQ(rig.info.modelName, "PT");
        EXPECT_EQ(rig.info.modelID, 3);
        EXPECT_EQ(rig.info.hwVersion, 2);
        /* Only the application reports its channel. */
        EXPECT_STREQ(rig.info.fwRelease, c.mode == 2 ? "beta-2" : "stable");
        EXPECT_EQ(rig.client->lastHeartbeat, rig.clock.mono);
    }
}

TEST(BootloaderClient, AHeartbeatsOddFieldsAreKeptInBounds)
{
    ClientRig rig;
    // In a zeroed record the target 0 would mean following the latest; -1 stands for no target
    // set.
    rig.info.fwTarget = -1;
    /* Mode 9 is unknown, a 40-character model name is cut to 32. */
    std::string body = ClientRig::HeartbeatBody(9, 7, 0, "stable", std::string(40, 'M').c_str(), 4, 1);
    // The body is delivered directly, since Heartbeat() would take the model name from the info
    // record. The method is spelled "HeartBeat" here and "Heartbeat" below, and the client has to
    // take both.
    rig.Deliver("HeartBeat", body);
    EXPECT_EQ(rig.info.mode, 0);
    EXPECT_EQ(strlen(rig.info.modelName), 32u);
    // The beta flag and the version lie behind the model name in the record. They come out right
    // only if the 8 characters cut from the name are still skipped in the body.
    EXPECT_EQ(rig.info.beta, 1);
    EXPECT_EQ(rig.info.fwVersion, 7u) << "the fields after a long name read from their place";
    /* A record of another version is not read at all. */
    ClientRig other;
    // The first byte is the record's version, which the rig writes as 1.
    body[0] = 2;
    other.Deliver("Heartbeat", body);
    EXPECT_EQ(other.info.modelName[0], 0);
    // The arrival time is noted even though the record's fields are left alone.
    EXPECT_EQ(other.client->lastHeartbeat, other.clock.mono);
}

/* The MCU of the file checks: PT v3, production unit, channel stable. */
static void Mcu(ClientRig &rig, uint8_t beta = 0)
{
    // The client was given a pointer to this record when it was made, so writing here has the
    // effect of an earlier heartbeat without triggering the decision to update.
    snprintf(rig.info.modelName, sizeof(rig.info.modelName), "PT");
    rig.info.modelID = 3;
    rig.info.beta = beta;
    rig.info.mode = 2;
    // Running 11 with target 12 means that an update is due as soon as something starts one.
    rig.info.fwVersion = 11;
    rig.info.fwTarget = 12;
    snprintf(rig.info.fwRelease, sizeof(rig.info.fwRelease), "stable");
}

// Each case writes a file, hands it over and makes one step, in which the file is read and
// checked. Reaching Erase counts as accepted; nothing has been sent to the MCU by then.
TEST(BootloaderClient, AGivenFileIsCheckedAgainstTheMcu)
{
    struct Case {
        const char *name;
        std::string options;
        uint8_t beta;
        int expected;                   /* 0 programmed, else the code in the log */
    };
    // The file begins with a 16-byte digest and a 4-byte length, highest byte first, so byte 17
    // counts units of 65536. Any change to it in a file of some 600 bytes claims a length far past
    // the end, which gives the same -123 as a wrong digest. The tag has to agree with the unit's
    // beta flag for 0 and 1, while flag 2 takes either.
    const Case cases[] = {
        {"fits", "--model PT --model-id 3 --version 12", 0, 0},
        {"one flipped byte", "--model PT --model-id 3 --version 12 --flip 200", 0, -123},
        {"the digest's length past the end", "--model PT --model-id 3 --version 12 --flip 17", 0, -123},
        {"another model", "--model PX --model-id 3 --version 12", 0, -3},
        {"another model number", "--model PT --model-id 4 --version 12", 0, -4},
        {"a beta file on a production unit", "--model PT --model-id 3 --version 12 --tag beta", 0, -5},
        {"a production file on a beta unit", "--model PT --model-id 3 --version 12", 1, -6},
        {"a beta file on a beta unit", "--model PT --model-id 3 --version 12 --tag beta", 1, 0},
        {"either tag on a unit of flag 2", "--model PT --model-id 3 --version 12 --tag beta", 2, 0},
        {"version 0", "--model PT --model-id 3 --version 0", 0, -1},
        {"another channel (not checked for a given file)", "--model PT --model-id 3 --version 12 --release beta", 0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClientRig rig;
        Mcu(rig, c.beta);
        std::string path = rig.here.dir.File("given.ofw");
        // WriteOfw() returns a new reference; it is released at once because only the file matters
        // here.
        json_decref(WriteOfw(path, c.options + " --size 600"));
        // The start succeeds for the bad files too, because the content is not looked at until the
        // next step.
        ASSERT_EQ(QuintaraBootloaderClient_StartUpdateFromFile(rig.client, path.c_str(), 12), 0);
        rig.Work();
        if (c.expected == 0) {
            EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Erase);
            continue;
        }
        EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_ERROR);
        EXPECT_EQ(rig.client->error, QuintaraBootloaderClient_Error_DoesNotFit);
        EXPECT_TRUE(rig.log.Contains("does not fit this MCU (" + std::to_string(c.expected) + ")"));
        // ERROR lasts a single step: the next one moves on to ERRORWAIT and forgets the file's
        // path.
        rig.Work();
        EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_ERRORWAIT);
        EXPECT_EQ(rig.client->filePath[0], 0);
        EXPECT_TRUE(Exists(path)) << "a given file is never removed";
    }
}

TEST(BootloaderClient, AFileNamedForOneVersionIsProgrammedAsItsHeaderSays)
{
    ClientRig rig;
    Mcu(rig);
    std::string path = rig.here.dir.File("PT_v3_9.ofw");
    json_decref(WriteOfw(path, "--model PT --model-id 3 --version 13 --size 300"));
    // The 9 is what the caller claims, the 13 is in the file's header. The header wins, so the
    // client's target becomes 13.
    ASSERT_EQ(QuintaraBootloaderClient_StartUpdateFromFile(rig.client, path.c_str(), 9), 0);
    rig.Work();
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Erase);
    EXPECT_EQ(rig.client->target, 13u);
    EXPECT_TRUE(rig.log.Contains("carries version 13, its name says 9; trusting the header"));
    /* An unreadable given file. */
    ClientRig missing;
    Mcu(missing);
    // A file that does not exist is accepted at the start as well; the first step that tries to
    // read it reports Unreadable.
    ASSERT_EQ(QuintaraBootloaderClient_StartUpdateFromFile(missing.client, "nowhere.ofw", 12), 0);
    missing.Work();
    EXPECT_EQ(missing.State(), QuintaraBootloaderClient_State_ERROR);
    EXPECT_EQ(missing.client->error, QuintaraBootloaderClient_Error_Unreadable);
}

TEST(BootloaderClient, APinnedTargetTakesTheCacheCopyAndABadCopyIsRemoved)
{
    // The plain http address would be refused for a download, so reaching Erase shows that the
    // cached copy was enough.
    ClientRig rig("http://127.0.0.1:9/fw");
    Mcu(rig);
    char cache[1100];
    // The path is built from the cache folder, the model, its number, the channel and the version.
    // It is relative, so it lies in the rig's own working folder.
    ASSERT_EQ(QuintaraBootloaderClient_CachePath(rig.client, 12, cache, sizeof(cache)), 0);
    EXPECT_STREQ(cache, "HW/PT_v3_stable_stable_12.ofw");
    json_decref(WriteOfw(cache, "--model PT --model-id 3 --version 12 --size 500"));
    rig.Heartbeat(2, 11, 12);
    ASSERT_EQ(rig.State(), QuintaraBootloaderClient_State_Starting);
    // A cached copy takes two steps: the first finds it and goes to Parse, the second checks it
    // and goes to Erase.
    rig.Work();
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Parse);
    rig.Work();
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Erase);

    /* A copy of another channel, or a damaged one, is removed and fetched
     * again; here the base URL is plain http, which is refused. */
    for (const char *options : {"--release beta", "--flip 40"}) {
        SCOPED_TRACE(options);
        ClientRig again("http://127.0.0.1:9/fw");
        Mcu(again);
        // Written after the new rig is made, because the relative path must lead into that rig's
        // folder. Unlike a file given by hand, a cached copy is also checked for its channel, so
        // "--release beta" fails here.
        json_decref(WriteOfw(cache, std::string("--model PT --model-id 3 --version 12 --size 500 ") + options));
        again.Heartbeat(2, 11, 12);
        // The first step finds the copy, the second rejects it. Instead of ending in ERROR the
        // client removes it and turns to the download, which the third step refuses.
        again.Work();
        again.Work();
        EXPECT_EQ(again.State(), QuintaraBootloaderClient_State_DownloadFirmware);
        EXPECT_FALSE(Exists(cache));
        again.Work();
        EXPECT_EQ(again.State(), QuintaraBootloaderClient_State_ERROR);
        EXPECT_EQ(again.client->error, QuintaraBootloaderClient_Error_Unsafe);
        EXPECT_TRUE(again.log.Contains("not https"));
    }
}

TEST(BootloaderClient, NamesThatAreNotPlainNeverReachAPathOrAUrl)
{
    struct Case {
        const char *model;
        const char *release;
    };
    // The model and the channel both become parts of the cache path and of the URL. A slash, a
    // pair of dots, a space, a question mark and an empty name must all be turned down.
    const Case cases[] = {{"P/T", "stable"}, {"..", "stable"}, {"PT", "../../etc"}, {"PT", "st able"},
                          {"PT", ""},        {"PT?x=1", "stable"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.release);
        ClientRig rig;
        Mcu(rig);
        snprintf(rig.info.modelName, sizeof(rig.info.modelName), "%s", c.model);
        snprintf(rig.info.fwRelease, sizeof(rig.info.fwRelease), "%s", c.release);
        char path[600];
        EXPECT_EQ(QuintaraBootloaderClient_CachePath(rig.client, 12, path, sizeof(path)), -2);
        /* Following the latest: the listing is never asked for. */
        rig.info.fwTarget = 0;
        // The start itself returns 0; the name is refused in the steps that follow, so the test
        // allows a few of them.
        ASSERT_EQ(QuintaraBootloaderClient_StartUpdate(rig.client, 0), 0);
        EXPECT_TRUE(rig.WorkUntil(QuintaraBootloaderClient_State_ERROR, 4));
        EXPECT_EQ(rig.client->error, QuintaraBootloaderClient_Error_Unsafe);
        // Still NULL, so no request was left behind by the refused attempt.
        EXPECT_EQ(rig.client->request, nullptr);
        /* Pinned: nothing is downloaded either. */
        ClientRig pinned;
        // Mcu() leaves the target at 12, and that makes this the pinned case; the start below is
        // called with 0 just as above.
        Mcu(pinned);
        snprintf(pinned.info.modelName, sizeof(pinned.info.modelName), "%s", c.model);
        snprintf(pinned.info.fwRelease, sizeof(pinned.info.fwRelease), "%s", c.release);
        ASSERT_EQ(QuintaraBootloaderClient_StartUpdate(pinned.client, 0), 0);
        EXPECT_TRUE(pinned.WorkUntil(QuintaraBootloaderClient_State_ERROR, 4));
        EXPECT_EQ(pinned.client->error, QuintaraBootloaderClient_Error_Unsafe);
        EXPECT_EQ(pinned.client->request, nullptr);
    }
}

/* Reads the body of a "Program" message: progress, then the chunk. */
static void ReadProgram(const std::string &body, float *progress, std::string *chunk)
{
    // The body is a 4-byte float, one count byte and then the chunk. A 100-byte chunk makes 105
    // bytes, and the single count byte limits a chunk to 255.
    Buffer b;
    Buffer_Allocate(&b, 64, 1);
    Buffer_AddBuffer(&b, body.data(), (uint32_t)body.size());
    Buffer_ReadFloat(&b, progress);
    uint8_t n = 0;
    Buffer_ReadUInt8(&b, &n);
    // The count must match what is left exactly, so neither a short chunk nor stray bytes after it
    // go unnoticed.
    EXPECT_EQ(b.unread, n);
    // The bytes are copied out before the buffer that holds them is freed.
    chunk->assign((const char *)Buffer_GetReadPtr(&b), n);
    Buffer_Free(&b);
}

// A rig with a fitting file at hand, for tests that begin at the programming. The base class is
// built first, so the temporary folder exists when the file is written.
struct ProgramRig : ClientRig {
    // The writer's report, owned by the rig and released in the destructor.
    json_t *made = nullptr;
    std::string path;
    explicit ProgramRig(const std::string &options = "--size 1000 --chunk 100")
    {
        Mcu(*this);
        path = here.dir.File("fw.ofw");
        // The caller's options come last. The trailer numbers are fixed because the body of
        // "Verify" is compared with them byte for byte.
        made = WriteOfw(path, "--model PT --model-id 3 --version 12 --trailer 1,4294967295,65534 " + options);
    }
    ~ProgramRig() { json_decref(made); }
    // A failed ASSERT leaves only this function and not the calling test, which then goes on from
    // whatever state was reached.
    void StartAndErase()
    {
        ASSERT_EQ(QuintaraBootloaderClient_StartUpdateFromFile(client, path.c_str(), 12), 0);
        Work();
        ASSERT_EQ(State(), QuintaraBootloaderClient_State_Erase);
        // Asking for the message is what moves the client from Erase to Erasing.
        SentMessage erase = Next();
        EXPECT_EQ(erase.method, "Erase");
        EXPECT_EQ(erase.function, "QRA-BTL");
        EXPECT_EQ(erase.channel, "BTL");
        EXPECT_EQ(erase.highSpeed, 1);
        EXPECT_EQ(erase.body, "");
        EXPECT_EQ(State(), QuintaraBootloaderClient_State_Erasing);
        // Both calls are needed: the answer is delivered first, and the step after it brings the
        // client to Program.
        Deliver("Erased");
        Work();
        ASSERT_EQ(State(), QuintaraBootloaderClient_State_Program);
    }
};

TEST(BootloaderClient, ProgramsEveryChunkOnceVerifiesWithTheTrailerAndReboots)
{
    ProgramRig rig("--size 1000 --chunk 100");
    rig.StartAndErase();
    std::string image;
    std::vector<float> progress;
    // 1000 bytes in chunks of 100 give ten messages. After the tenth answer the state is Program
    // once more; the eleventh request finds no chunk left, returns nothing and moves to Verify,
    // which ends the loop.
    while (rig.State() == QuintaraBootloaderClient_State_Program) {
        SentMessage m = rig.Next();
        if (m.method.empty())
            break;
        ASSERT_EQ(m.method, "Program");
        float p;
        std::string chunk;
        ReadProgram(m.body, &p, &chunk);
        progress.push_back(p);
        ASSERT_EQ(rig.State(), QuintaraBootloaderClient_State_Programing);
        /* Nothing more until the answer or the resend time. */
        EXPECT_EQ(rig.Next().method, "");
        image += chunk;
        rig.Deliver("Programmed");
        rig.Work();
    }
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Verify);
    // The joined chunks must give the digest the writer took of the image, so a missing, repeated
    // or misplaced chunk would show.
    EXPECT_EQ(Md5Hex(image), json_string_value(json_object_get(rig.made, "imageMd5")));
    ASSERT_EQ(progress.size(), 10u);
    // The progress is the percentage sent before this chunk. It runs from 0 to 900 of 1000 bytes,
    // which is 90, and does not reach 100 within the chunks.
    EXPECT_FLOAT_EQ(progress[0], 0.0f);
    EXPECT_FLOAT_EQ(progress[9], 90.0f);
    /* "Programmed" outside Programing moves nothing. */
    rig.Deliver("Programmed");
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Verify);

    SentMessage verify = rig.Next();
    EXPECT_EQ(verify.method, "Verify");
    // The trailer's numbers 1, 4294967295 and 65534 take 4, 4 and 2 bytes, highest byte first. The
    // length 10 has to be given, since the string would otherwise end at its first zero byte.
    EXPECT_EQ(verify.body, std::string("\x00\x00\x00\x01\xff\xff\xff\xff\xff\xfe", 10));
    // "Verified" changes the state at once, without a step in between.
    rig.Deliver("Verified");
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Restart);
    SentMessage reboot = rig.Next();
    EXPECT_EQ(reboot.method, "Reboot");
    EXPECT_EQ(reboot.function, "") << "Reboot goes without the bootloader's function";
    rig.Work();
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Restarting);
    // No answer to the reboot is awaited: when the time-out has passed, Restarting ends in Idle
    // and not in an error. The path is cleared and the count of attempts goes back to 0.
    rig.Work(QUINTARA_STATE_TIMEOUT);
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Idle);
    EXPECT_EQ(rig.client->filePath[0], 0);
    EXPECT_EQ(rig.client->programAttempts, 0u);
}

TEST(BootloaderClient, AnUnansweredChunkIsResentAlikeEvery500msAndFailsAfter15s)
{
    ProgramRig rig;
    rig.StartAndErase();
    SentMessage first = rig.Next();
    ASSERT_EQ(first.method, "Program");
    int resends = 0;
    // With a time-out of 15000 ms the loop makes 149 steps of 100 ms, 14.9 s in all. One resend
    // every 500 ms makes about 29, and the bounds below leave room for one more or less.
    for (uint64_t t = 0; t < QUINTARA_STATE_TIMEOUT - 100; t += 100) {
        rig.Work(100);
        SentMessage again = rig.Next();
        if (again.method.empty())
            continue;
        resends++;
        // The whole body must be equal, progress included, so a resend does not move on in the
        // file.
        EXPECT_EQ(again.body, first.body);
    }
    EXPECT_GE(resends, 28);
    EXPECT_LE(resends, 30);
    EXPECT_TRUE(rig.log.Contains("RETRY"));
    /* EraseApp and the other starts are refused or ignored meanwhile. */
    EXPECT_EQ(QuintaraBootloaderClient_EraseApp(rig.client), -3);
    EXPECT_EQ(QuintaraBootloaderClient_StartUpdateFromFile(rig.client, rig.path.c_str(), 12), -3);
    EXPECT_EQ(QuintaraBootloaderClient_StartUpdate(rig.client, 12), 0);
    EXPECT_TRUE(rig.log.Contains("busy (state=Programing), ignoring"));
    EXPECT_TRUE(rig.WorkUntil(QuintaraBootloaderClient_State_ERROR, 5, 100));
    EXPECT_EQ(rig.client->error, QuintaraBootloaderClient_Error_Timeout);
    rig.Work();
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_ERRORWAIT);
    rig.Work();
    // Ten milliseconds short of a full time-out the client still waits in ERRORWAIT; the last ten
    // bring it back to Idle, where it can start again.
    rig.Work(QUINTARA_STATE_TIMEOUT - 10);
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_ERRORWAIT);
    rig.Work(10);
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Idle);
}

TEST(BootloaderClient, EachProgrammedRestartsTheDeadline)
{
    ProgramRig rig("--size 2000 --chunk 100");
    rig.StartAndErase();
    /* 20 chunks, each answered after 10 s: 200 s in all, no time-out. */
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(rig.Next().method, "Program");
        // Ten seconds is less than one time-out, but two such waits are more. The second round
        // would already fail if the deadline were not set anew by each answer.
        rig.clock.Advance(10000);
        rig.Deliver("Programmed");
        rig.Work();
        ASSERT_EQ(rig.State(), QuintaraBootloaderClient_State_Program) << i;
    }
    // The last chunk is answered, so this request sends nothing and only moves the client to
    // Verify.
    EXPECT_EQ(rig.Next().method, "");
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Verify);
}

TEST(BootloaderClient, AChunkLongerThanTheRestOfTheFileFails)
{
    ProgramRig rig("--size 100 --chunk 100");
    /* Cut the file inside its only chunk, keep the digest right. */
    std::string data = ReadWholeFile(rig.path);
    // The first 20 bytes are digest and length. Dropping 60 bytes at the end takes away the
    // 10-byte trailer and part of the chunk before it.
    std::string body = data.substr(20, data.size() - 20 - 60);
    uint32_t n = (uint32_t)body.size();
    // The digest covers the shortened body. The loop below turns its 32 hex digits back into 16
    // bytes, two digits at a time.
    std::string header = Md5Hex(body);
    std::string digest;
    for (int i = 0; i < 16; i++)
        digest += (char)strtoul(header.substr(2 * i, 2).c_str(), nullptr, 16);
    // The length is stored highest byte first; a body of 300 bytes would give 00 00 01 2c.
    digest += std::string{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    WriteWholeFile(rig.path, digest + body);
    rig.StartAndErase();
    // The digest is right, so the file passes its check and the erase goes ahead. The missing
    // bytes are noticed only when the chunk is to be sent, and that request itself sets the error.
    EXPECT_EQ(rig.Next().method, "");
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_ERROR);
    EXPECT_EQ(rig.client->error, QuintaraBootloaderClient_Error_ChunkTooLong);
}

TEST(BootloaderClient, EraseOnlyEndsOnErasedOrOnTheFirstBootloaderHeartbeat)
{
    for (bool byHeartbeat : {false, true}) {
        SCOPED_TRACE(byHeartbeat ? "heartbeat" : "Erased");
        ClientRig rig;
        Mcu(rig);
        ASSERT_EQ(QuintaraBootloaderClient_EraseApp(rig.client), 0);
        EXPECT_TRUE(rig.log.Contains("the MCU will stay in its bootloader"));
        // EraseApp() goes straight to the erase, so the message is ready without a step.
        EXPECT_EQ(rig.Next().method, "Erase");
        rig.Work(QUINTARA_RESEND_MS);
        EXPECT_EQ(rig.Next().method, "Erase") << "resent";
        // A heartbeat from the bootloader counts as the answer here. It ends the erase in Idle and
        // does not start an update, which is left to the heartbeat after it.
        if (byHeartbeat)
            rig.Heartbeat(1, 11);
        else
            rig.Deliver("Erased");
        EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Idle);
        EXPECT_EQ(rig.client->eraseOnly, 0);
        /* From then on a bootloader heartbeat starts an update as usual. */
        rig.Heartbeat(1, 0);
        EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_Starting);
    }
}

TEST(BootloaderClient, FourFailedProgrammingAttemptsHaltTheClient)
{
    ClientRig rig;
    Mcu(rig);
    rig.info.mode = 1;
    char cache[600];
    ASSERT_EQ(QuintaraBootloaderClient_CachePath(rig.client, 12, cache, sizeof(cache)), 0);
    json_decref(WriteOfw(cache, "--model PT --model-id 3 --version 12 --size 300"));
    // Rounds 1 to 4 get as far as Program and time out there. In round 5 the erase is still
    // answered, but the client halts instead of programming a fifth time.
    for (int attempt = 1; attempt <= 5; attempt++) {
        SCOPED_TRACE(attempt);
        rig.Heartbeat(1, 0);
        ASSERT_TRUE(rig.WorkUntil(QuintaraBootloaderClient_State_Erase));
        ASSERT_EQ(rig.Next().method, "Erase");
        rig.Deliver("Erased");
        rig.Work();
        if (attempt == 5) {
            EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_SPRCHALT);
            break;
        }
        ASSERT_EQ(rig.State(), QuintaraBootloaderClient_State_Program);
        // The count goes up on the way into Program and survives a failed attempt; only a
        // completed update was seen above to set it back to 0.
        EXPECT_EQ(rig.client->programAttempts, (uint32_t)attempt);
        /* The MCU never answers: the attempt times out and ends in Idle. */
        ASSERT_EQ(rig.Next().method, "Program");
        // Each step advances a full time-out, so a few of them lead from Programing through the
        // error states to Idle, ready for the next heartbeat.
        ASSERT_TRUE(rig.WorkUntil(QuintaraBootloaderClient_State_Idle, 10, QUINTARA_STATE_TIMEOUT));
    }
    /* Halted: heartbeats and starts move nothing until the process restarts. */
    rig.Heartbeat(1, 0);
    // Twice the time-out shows that the halt does not run out the way ERRORWAIT does.
    rig.Work(QUINTARA_STATE_TIMEOUT * 2);
    EXPECT_EQ(rig.State(), QuintaraBootloaderClient_State_SPRCHALT);
    EXPECT_EQ(QuintaraBootloaderClient_EraseApp(rig.client), -3);
}

TEST(BootloaderClient, TheApiRefusesWhatItCannotDo)
{
    EXPECT_EQ(QuintaraBootloaderClient_StartUpdate(nullptr, 12), -1);
    EXPECT_EQ(QuintaraBootloaderClient_EraseApp(nullptr), -1);
    EXPECT_EQ(QuintaraBootloaderClient_StartUpdateFromFile(nullptr, "a.ofw", 12), -1);
    QuintaraBootloaderClient_HoldUpdates(nullptr, 1);
    ClientRig rig;
    // An empty and a NULL path give the same -4, apart from the -1 for a missing client.
    EXPECT_EQ(QuintaraBootloaderClient_StartUpdateFromFile(rig.client, "", 12), -4);
    EXPECT_EQ(QuintaraBootloaderClient_StartUpdateFromFile(rig.client, nullptr, 12), -4);
    QuintaraBootloaderClient_HoldUpdates(rig.client, 1);
    // A hold is reported as -3, whereas the same call during a running update returns 0.
    EXPECT_EQ(QuintaraBootloaderClient_StartUpdate(rig.client, 12), -3);
    EXPECT_TRUE(rig.log.Contains("updates are held"));
    /* The erase and a file install are what the holders themselves run. */
    EXPECT_EQ(QuintaraBootloaderClient_EraseApp(rig.client), 0);
    // The accepted erase left the client busy, so it is put back to Idle by hand. The hold is
    // still on, and the -2 below shows that being disabled is checked before it.
    rig.client->state = QuintaraBootloaderClient_State_Idle;
    rig.client->disabled = 1;
    EXPECT_EQ(QuintaraBootloaderClient_StartUpdate(rig.client, 12), -2);
    EXPECT_EQ(QuintaraBootloaderClient_EraseApp(rig.client), -2);
    EXPECT_EQ(QuintaraBootloaderClient_StartUpdateFromFile(rig.client, "a.ofw", 12), -2);
    /* Disabled: no step, no message. */
    rig.client->state = QuintaraBootloaderClient_State_Erase;
    EXPECT_EQ(rig.Next().method, "");
    /* A folder that cannot be made. */
    QuintaraBootloaderClient *client = nullptr;
    // A plain file takes the place of the parent folder, so "file/HW" cannot be created. The
    // caller's pointer must stay NULL then.
    WriteWholeFile(rig.here.dir.File("file"), "x");
    EXPECT_EQ(QuintaraBootloaderClient_Initialize("file/HW", "", nullptr, nullptr, &rig.info, &client), -2);
    EXPECT_EQ(client, nullptr);
}

TEST(BootloaderClient, ListingsOfferOnlyNumberedFiles)
{
    struct Case {
        const char *body;
        int result;
        uint32_t latest;
    };
    // A directory is passed over, so 8 wins over 9, while an entry without "dir" counts as a file.
    // 99999999999 does not fit into 32 bits and is skipped. A list without a usable name is a
    // success with 0; JSON without a list array gives -2, and text that is not JSON gives -1.
    const Case cases[] = {
        {R"({"list":[{"name":"7.ofw","dir":false},{"name":"9.ofw","dir":true},{"name":"8.ofw","dir":false}]})", 0, 8},
        {R"({"list":[{"name":"12.ofw"},{"name":"12.ofw.bak"},{"name":"x12.ofw"},{"name":"-3.ofw"},{"name":".ofw"}]})",
         0, 12},
        {R"({"list":[{"name":"99999999999.ofw"},{"name":5}]})", 0, 0},
        {R"({"list":[]})", 0, 0},
        {R"({"files":[]})", -2, 0},
        {R"({"list":{}})", -2, 0},
        {"<html>", -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Starting from 77 shows that the function sets the result to 0 itself, even when it
        // fails.
        uint32_t latest = 77;
        EXPECT_EQ(QuintaraBootloaderClient_LatestInListing(c.body, (uint32_t)strlen(c.body), &latest), c.result);
        EXPECT_EQ(latest, c.latest);
    }
}

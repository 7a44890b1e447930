/* What the bootloader-client tests share: ".ofw" files made by the Python
 * writer (tests/peers/ofw_writer.py, its own MD5 from hashlib), and a
 * client on a test clock in a fresh working folder (its cache folder "HW"
 * lands there), fed MCU messages by hand and asked for what it sends. */
#pragma once

#include "Libs/Checksum/md5.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/Quintara/Bootloader/QuintaraBootloaderClient.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

/* Writes an ".ofw" file; the writer's JSON line ({"chunks", "imageMd5",
 * "size"}) as a new reference, NULL when the writer failed. */
inline json_t *WriteOfw(const std::string &path, const std::string &options)
{
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/ofw_writer.py '" + path + "' " +
                                     options + " 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << out;
    return json_loads(out.c_str(), 0, nullptr);
}

inline std::string Md5Hex(const std::string &bytes)
{
    uint8_t digest[16];
    MD5_Context context;
    MD5_Init(&context);
    MD5_Update(&context, bytes.data(), (uint32_t)bytes.size());
    MD5_Final(digest, &context);
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

/* One message the client produced. */
struct SentMessage {
    std::string method;
    std::string function;               /* "" without one */
    std::string channel;
    uint8_t highSpeed = 0;
    std::string body;
};

struct ClientRig {
    TestClock clock;
    InTempDir here;
    LogCapture log;
    QuintaraBootloader_HWInfo info = {};
    QuintaraBootloaderClient *client = nullptr;

    explicit ClientRig(const char *baseUrl = "https://127.0.0.1:9/fw")
    {
        EXPECT_EQ(QuintaraBootloaderClient_Initialize("HW", baseUrl, nullptr, nullptr, &info, &client), 0);
    }
    ~ClientRig() { QuintaraBootloaderClient_Dispose(&client); }

    int32_t State() const { return client->state; }
    std::string StateText() const { return QuintaraBootloaderClient_State_Str(client->state); }

    /* The heartbeat record of the MCU's bootloader side. */
    static std::string HeartbeatBody(uint8_t mode, uint32_t version, int32_t target = 0, const char *release = "stable",
                                     const char *model = "PT", uint8_t modelID = 3, uint8_t beta = 0)
    {
        Buffer b;
        Buffer_Allocate(&b, 64, 1);
        Buffer_AddUInt8(&b, 1);
        Buffer_AddUInt8(&b, mode);
        Buffer_AddUInt8(&b, modelID);
        Buffer_AddString(&b, model);
        Buffer_AddUInt8(&b, 2);
        Buffer_AddUInt8(&b, beta);
        Buffer_AddUInt32(&b, version);
        if (mode == 2) {
            Buffer_AddInt32(&b, target);
            Buffer_AddString(&b, release);
        }
        std::string out((const char *)b.data, b.length);
        Buffer_Free(&b);
        return out;
    }
    void Deliver(const char *method, const std::string &body = "")
    {
        ComMessage m;
        ComMessage_Initialize(&m, 5, -1);
        ComValue_SetString(&m.function, "QRA-BTL", 0);
        ComValue_SetString(&m.channel, "BTL", 0);
        ComMessage_SetMethodString(&m, method);
        Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
        EXPECT_EQ(QuintaraBootloaderClient_MessageReceived(client, &m, clock.mono), 0);
        ComMessage_Dispose(&m);
    }
    void Heartbeat(uint8_t mode, uint32_t version, int32_t target = 0, const char *release = "stable")
    {
        Deliver("Heartbeat", HeartbeatBody(mode, version, target, release, info.modelName[0] ? info.modelName : "PT",
                                           info.modelID ? info.modelID : 3, info.beta));
    }
    /* What the client sends now; method "" when nothing. */
    SentMessage Next()
    {
        SentMessage out;
        ComMessage m;
        ComMessage_Initialize(&m, 0, -1);
        if (QuintaraBootloaderClient_NextMessage(client, &m, clock.mono) == 1) {
            out.method = m.method.type == STRING ? (const char *)m.method.value : "?";
            out.function = m.function.type == STRING ? (const char *)m.function.value : "";
            out.channel = m.channel.type == STRING ? (const char *)m.channel.value : "";
            out.highSpeed = m.highSpeed;
            out.body.assign((const char *)m.body.data, m.body.length);
        }
        ComMessage_Dispose(&m);
        return out;
    }
    void Work(uint64_t advance = 10)
    {
        clock.Advance(advance);
        QuintaraBootloaderClient_Work(client, clock.mono);
    }
    /* Works until the state is reached (or steps run out): 1 when reached. */
    bool WorkUntil(int32_t state, int steps = 20, uint64_t advance = 10)
    {
        for (int i = 0; i < steps && client->state != state; i++)
            Work(advance);
        return client->state == state;
    }
};

/* What the software-update tests share: the download server stand-in
 * (tests/peers/ota_server.py over HTTPS under a CA made for the run, which
 * the controller trusts as its CA file), a hook record that records what it
 * is asked, and a controller whose core session, config.json and program
 * arguments the test provides. */
#pragma once

#include "../wCom/wComSessionTestSupport.h"

#include "Peers.h"

#include "Libs/Daemon/Args.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/ota/OTA.h"
#include "VaruRori.h"

#include <poll.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace otatest {

using namespace sessiontest;

const std::string LIST_PATH = "/devices/a3d1e733-06cb-4741-8570-15393e262402/hw1/software/";

/* The stand-in in one mode, serving the folder root/<channel>/<n>.bin. */
struct DownloadServer {
    TempDir dir;
    PeerProcess process;
    int port = 0;
    std::vector<std::string> requests;

    bool Start(const std::string &mode = "ok", const std::string &certificate = "good")
    {
        int status = -1;
        RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/tls_certs.py '" + dir.path + "' 2>&1", &status);
        if (status != 0)
            return false;
        mkdir(dir.File("images").c_str(), 0700);
        if (!process.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/ota_server.py", "--cert",
                            dir.File(certificate + ".pem"), "--key", dir.File(certificate + ".key"), "--root",
                            dir.File("images"), "--mode", mode}))
            return false;
        std::string line = process.WaitForLine("PORT ");
        port = line.empty() ? 0 : atoi(line.c_str() + line.find("PORT ") + 5);
        return port > 0;
    }
    std::string Folder(const std::string &channel)
    {
        std::string folder = dir.File("images/" + channel);
        mkdir(folder.c_str(), 0700);
        return folder;
    }
    /* An image of its own content; returns its path. */
    std::string AddImage(uint32_t version, const std::string &channel = "stable")
    {
        std::string path = Folder(channel) + "/" + std::to_string(version) + ".bin";
        WriteWholeFile(path, "#!/bin/sh\necho version " + std::to_string(version) + "\n" + std::string(version % 997, 'v'));
        return path;
    }
    void SetList(const std::string &json, const std::string &channel = "stable")
    {
        WriteWholeFile(Folder(channel) + "/list.json", json);
    }
    /* Whatever request lines arrived by now, appended to requests. */
    const std::vector<std::string> &Requests(int waitMs = 0)
    {
        uint64_t end = Peers_RealMs() + (uint64_t)waitMs;
        for (;;) {
            size_t nl;
            while ((nl = process.pending.find('\n')) != std::string::npos) {
                std::string line = process.pending.substr(0, nl);
                process.pending.erase(0, nl + 1);
                if (line.rfind("GET ", 0) == 0)
                    requests.push_back(line.substr(4));
            }
            uint64_t now = Peers_RealMs();
            struct pollfd p = {process.out, POLLIN, 0};
            if (poll(&p, 1, now < end ? (int)(end - now) : 0) <= 0)
                return requests;
            char buf[1024];
            ssize_t n = read(process.out, buf, sizeof(buf));
            if (n <= 0)
                return requests;
            process.pending.append(buf, (size_t)n);
        }
    }
    std::string CA() const { return dir.File("ca.pem"); }
};

/* The 16 bytes md5sum gives for a file. */
inline Bytes Md5Sum(const std::string &path)
{
    std::string hex = RunCommand("md5sum '" + path + "'");
    Bytes md5;
    for (int i = 0; i < 16; i++)
        md5.push_back((uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return md5;
}

inline std::string Md5Hex(const std::string &path)
{
    return RunCommand("md5sum '" + path + "'").substr(0, 32);
}

/* A hook record that keeps what it was asked and answers as told. */
struct Hooks {
    struct Start {
        std::string url;
        Bytes md5;
    };
    std::vector<Start> starts;
    int startResult = 0, stopResult = 0, pauseResult = 0, resumeResult = 0;
    int stops = 0, pauses = 0, resumes = 0;
    int state = 3;
    int32_t progress = 42;
    std::vector<uint64_t> works;
    /* A Start that also hands the request to this routine (the controller's own). */
    int (*then)(const char *url, const uint8_t md5[16]) = nullptr;

    static Hooks *s_current;
    static int OnStart(const char *url, const uint8_t md5[16])
    {
        s_current->starts.push_back({url, Bytes(md5, md5 + 16)});
        if (s_current->then)
            return s_current->then(url, md5);
        return s_current->startResult;
    }
    static int OnStop() { return s_current->stops++, s_current->stopResult; }
    static int OnPause() { return s_current->pauses++, s_current->pauseResult; }
    static int OnResume() { return s_current->resumes++, s_current->resumeResult; }
    static int OnStatus(int32_t *progress)
    {
        *progress = s_current->progress;
        return s_current->state;
    }
    static void OnWork(uint64_t now) { s_current->works.push_back(now); }

    /* Fills the record's slots: all of them, or Start alone. */
    void Install(bool all = true)
    {
        s_current = this;
        g_OTA->Start = OnStart;
        if (!all)
            return;
        g_OTA->Stop = OnStop;
        g_OTA->Pause = OnPause;
        g_OTA->Resume = OnResume;
        g_OTA->Status = OnStatus;
        g_OTA->Work = OnWork;
    }
};

inline Hooks *Hooks::s_current = nullptr;

/* A controller: the working directory with its config.json, the sandboxed
 * platform root whose CA file is the stand-in's CA, the task worker, and
 * the download host as a program argument. */
struct Controller {
    TestClock clock;
    InTempDir work;
    SandboxRoot root;

    Controller()
    {
        EXPECT_EQ(0, StateMachineWorker_Initialize());
        Args_Init(0, nullptr);
    }
    ~Controller()
    {
        OTA_Dispose();
        StateMachineWorker_Dispose();
        json_decref(g_VaruRori.config);
        g_VaruRori.config = nullptr;
        Args_Dispose();
    }
    void Trust(const DownloadServer &server, const std::string &host = "localhost")
    {
        RunCommand("mkdir -p '" + root.Path("/etc/ssl/certs") + "' && cp '" + server.CA() + "' '" +
                   root.Path("/etc/ssl/certs/ca-certificates.crt") + "'");
        Args_Add(OTA_HOST_ARGUMENT, (host + ":" + std::to_string(server.port)).c_str());
    }
    /* config.json with this "software" member (none: without it). */
    void Configure(const char *software)
    {
        json_t *doc = json_pack("{s:i, s:s}", "version", 1, "name", "RZB01");
        if (software)
            json_object_set_new(doc, "software", json_loads(software, 0, nullptr));
        EXPECT_EQ(0, VaruRori_WriteConfig(doc));
        json_decref(doc);
    }
    /* "software" of config.json as stored on the card. */
    std::string StoredSoftware() const
    {
        json_error_t error;
        json_t *doc = json_load_file(work.dir.File("config.json").c_str(), 0, &error);
        std::string text = doc ? Dump(json_object_get(doc, "software")) : "<no config.json>";
        json_decref(doc);
        return text;
    }
    /* Worker turns without moving the test clock, for at most ms of real
     * time, until done holds. */
    bool Turn(const std::function<bool()> &done, int ms = 10000)
    {
        uint64_t end = Peers_RealMs() + (uint64_t)ms;
        while (Peers_RealMs() < end) {
            uint64_t now = clock.mono;
            StateMachineWorker_Work(&now);
            if (done && done())
                return true;
            usleep(500);
        }
        return false;
    }
};

}  // namespace otatest

/* A client app on the controller's network through the stand-in router
 * (tests/peers/device_client.py), for the system tests that drive the
 * built program as apps do. */
#pragma once

#include "CloudPeers.h"
#include "SystemSupport.h"

#include <string>
#include <vector>

namespace systemtest {

/* One client app of the device model, and the program it talks to, whose
 * console is read meanwhile so that it never blocks on its output. */
struct App {
    cloudtest::StandInPeer peer;
    Controller *controller = nullptr;

    /* With a key the app signs in an encrypted session whose offer it
     * signed, as apps do; plain: it signs in the clear. Without ready the
     * app is left to open its session while others start; Ready() waits. */
    bool Launch(Controller &program, uint16_t routerPort, const std::string &device, const char *network,
                const char *id, const std::string &key = "", const char *signer = nullptr, bool plain = false,
                const std::vector<std::string> &more = {}, bool ready = true)
    {
        controller = &program;
        std::vector<std::string> args = {"--router-port", std::to_string(routerPort), "--controller", device,
                                         "--network", network, "--id", id};
        if (!key.empty())
            args.insert(args.end(), {"--key", key, "--signer", signer ? signer : id});
        if (plain)
            args.push_back("--plain");
        args.insert(args.end(), more.begin(), more.end());
        return peer.Launch("device_client.py", args, ready ? std::vector<std::string>{"control", "ready"}
                                                           : std::vector<std::string>{"control"});
    }

    bool Ready() { return !peer.process.WaitForLine("ready ", 20000).empty(); }

    /* The controller's answer ({"code", "data"}) to a request; "no answer"
     * when none came. */
    std::string Ask(const std::string &method, const std::string &body) { return Send("ask " + method + " " + body, method); }

    /* The same for any command that sends one request of that method. */
    std::string Send(const std::string &command, const std::string &method)
    {
        const std::string replyPrefix = "reply " + method + " ", timeoutPrefix = "timeout " + method;
        size_t replies = peer.Lines(replyPrefix).size(), timeouts = peer.Lines(timeoutPrefix).size();
        if (!peer.Command(command))
            return "no answer";
        uint64_t end = NowMs() + kPatienceMs;
        while (peer.Lines(replyPrefix).size() == replies && peer.Lines(timeoutPrefix).size() == timeouts &&
               NowMs() < end)
            controller->WaitFor("\x01never", 20);
        std::vector<std::string> got = peer.Lines(replyPrefix);
        return got.size() > replies ? got.back().substr(replyPrefix.size()) : "no answer";
    }

    /* Installs a logic program as an owner's app does: a "LOGIC" device
     * made through the device session's "create", the program document
     * (any JSON text, line breaks allowed) its "data". Give the program's
     * own "id" the device's id, as the bundle installer does. The answer
     * as Ask gives it: {"code":0,"data":{"id", ..., "points"}} when the
     * program runs. */
    std::string InstallLogic(const std::string &id, const std::string &name, const std::string &program)
    {
        std::string data = program;
        for (char &c : data)
            if (c == '\n' || c == '\r' || c == '\t')
                c = ' ';
        return Ask("create", "{\"model\": \"LOGIC\", \"id\": \"" + id + "\", \"name\": \"" + name +
                                 "\", \"data\": " + data + "}");
    }

    /* A point's value text ("BOOL(True)", "WLDEC(2.5)"...) as the app reads
     * it through "point" {"cmd": "get"}; the whole answer when it has none. */
    std::string PointValue(const std::string &device, const std::string &point)
    {
        const std::string answer = Ask("point", "{\"cmd\": \"get\", \"id\": \"" + device + "." + point + "\"}");
        const std::string key = "\"value\":\"";
        const size_t at = answer.rfind(key);   /* the data's own, after its settings */
        if (answer.rfind("{\"code\":0,", 0) != 0 || at == std::string::npos)
            return answer;
        return answer.substr(at + key.size(), answer.find('"', at + key.size()) - at - key.size());
    }
};

}  // namespace systemtest

/* A network namespace of a test's own, so that a test can choose what
 * "eth0" is (or that there is none) without touching the host's links. */
#pragma once

#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

/* The exit status of a child that could not make its namespace or link. */
constexpr int NETNS_UNAVAILABLE = 77;

/* Enters a new network namespace: 0, or -1 where that is not allowed. Only
 * ever called in a forked child. */
inline int NetNamespace_Enter(void)
{
    return unshare(CLONE_NEWNET) == 0 ? 0 : -1;
}

/* Inside the namespace: an "eth0" with the given MAC, a dummy link where the
 * kernel has the driver, else one end of a veth pair. 0 or -1. */
inline int NetNamespace_AddEth0(const char *mac)
{
    if (system("ip link add eth0 type dummy 2>/dev/null || "
               "ip link add eth0 type veth peer name vexapeer0 2>/dev/null") != 0)
        return -1;
    std::string set = std::string("ip link set eth0 address ") + mac + " 2>/dev/null";
    return system(set.c_str()) == 0 ? 0 : -1;
}

/* Runs body in a forked child inside a new namespace (with an "eth0" of
 * that MAC when mac is given) and returns its exit status; -1 when the
 * namespace or the link could not be made, so the caller skips. */
inline int NetNamespace_Run(const char *mac, const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (NetNamespace_Enter() != 0 || (mac && NetNamespace_AddEth0(mac) != 0))
            _exit(NETNS_UNAVAILABLE);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -2;
    return WEXITSTATUS(status) == NETNS_UNAVAILABLE ? -1 : WEXITSTATUS(status);
}

#define NETNS_SKIP_MESSAGE "network namespaces (unshare -n with a dummy or veth eth0) are not allowed here"

/* The Shelly service browses mDNS and probes the LAN once it runs; a test
 * on the host's network starts it disabled (its settings document in the
 * working directory says so), so that no multicast leaves the machine. */
inline void KeepShellyOffTheNetwork(const std::string &workDir)
{
    const std::string folder = workDir + "/apps/b6d2e7a1-9c34-4f81-bf2a-7e1c5d3a9088";
    mkdir((workDir + "/apps").c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    FILE *file = fopen((folder + "/config.json").c_str(), "w");
    if (!file)
        return;
    fputs("{\"version\": 1, \"enabled\": false, \"app\": {}}\n", file);
    fclose(file);
}

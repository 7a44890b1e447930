/* The core session the schedule registry spawns its clients' session from:
 * VaruRori_SpawnSession and VaruRori_UnSpawnSession are replaced at link
 * time (CoreSeams.cpp) and spawn from g_TestCore, or fail with -2 while it
 * is NULL, as the core does before it has a cloud session. */
#pragma once

struct wComSession;
namespace sessiontest {
struct Node;
}

extern wComSession *g_TestCore;

/* A controller stack (sessiontest::ID_ANSWER) with its core session
 * "STRING(Core)", installed as g_TestCore for its lifetime. */
struct TestCore {
    TestCore();
    ~TestCore();
    TestCore(const TestCore &) = delete;
    TestCore &operator=(const TestCore &) = delete;
    sessiontest::Node *node;
    wComSession *session = nullptr;
};

/* Block storage written by a process killed with SIGKILL at random
 * moments: every file still loads (python's json reads it) and holds a
 * value that was written, the last finished one or the one in progress. */
#include "LogCapture.h"
#include "TestSupport.h"

#include "Libs/Logics/Logic.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/Logics/Logics.h"

#include <gtest/gtest.h>

#include <random>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int BLOCKS = 8;

struct Program {
    Logics owner{};
    Logic *logic = nullptr;

    Program()
    {
        wString_Initialize(&owner.folder, 64);
        wString_Set(&owner.folder, LOGICS_STORAGE_FOLDER);
        std::string text = "{\"version\": 3, \"block\": [";
        for (int i = 1; i <= BLOCKS; i++) {
            char block[160];
            snprintf(block, sizeof(block), "%s{\"id\": %d, \"type\": 201, \"uuid\": \"00000000-0000-4000-8000-%012d\"}",
                     i > 1 ? ", " : "", i, i);
            text += block;
        }
        json_t *document = json_loads((text + "]}").c_str(), 0, nullptr);
        /* Storage only: no task, so the program is built as a nested one. */
        static Logic parent{};
        parent.period = LOGIC_PERIOD;
        parent.storageInterval = LOGIC_STORAGE_INTERVAL;
        EXPECT_EQ(Logic_Initialize(&owner, nullptr, document, &parent, &logic), 0);
        json_decref(document);
    }
    ~Program()
    {
        Logic_Dispose(logic);
        wString_Dispose(&owner.folder);
    }
    /* Every block stores n with write-now; one run writes them all. */
    void Store(int n)
    {
        for (LinkedListNode *node = logic->blocks.head; node; node = node->next)
            LogicBlock_SetStorage_WLDEC((LogicBlock *)node->data, "Count", n, 1);
        Logic_Work(logic, n, n);
    }
};

} // namespace

TEST(LogicStorageCrash, EveryFileLoadsAndHoldsAWrittenValueAfterSIGKILL)
{
    InTempDir dir;
    LogCapture log;
    Program program;
    ASSERT_NE(program.logic, nullptr);
    std::mt19937 random(2121);
    int progress = 0;
    for (int round = 0; round < 10; round++) {
        /* Each round counts from its own base, so what is on the card
         * before the child starts differs from all earlier rounds. */
        const int base = round * 1000000;
        program.Store(base);
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            close(pipes[0]);
            for (int n = 1;; n++) {
                program.Store(base + n);
                if (write(pipes[1], &n, sizeof(n)) != (ssize_t)sizeof(n))
                    _exit(4);
            }
        }
        close(pipes[1]);
        /* The first finished turn, however slow the machine (an emulator
         * takes far longer for one), then a random moment after it. */
        int acknowledged = 0, value;
        if (read(pipes[0], &value, sizeof(value)) == (ssize_t)sizeof(value))
            acknowledged = value;
        usleep(random() % 30000);
        kill(child, SIGKILL);
        int status;
        waitpid(child, &status, 0);
        while (read(pipes[0], &value, sizeof(value)) == (ssize_t)sizeof(value))
            acknowledged = value;
        close(pipes[0]);
        progress += acknowledged;
        int exitStatus = -1;
        std::string out = RunCommand("/usr/bin/python3 -c 'import json, glob\n"
                                     "for f in sorted(glob.glob(\"storage/*.json\")): print(json.load(open(f))[\"Count\"])' 2>&1",
                                     &exitStatus);
        EXPECT_EQ(exitStatus, 0) << out;
        std::vector<std::string> lines = SplitLines(out);
        EXPECT_EQ(lines.size(), (size_t)BLOCKS) << out;
        for (const std::string &line : lines) {
            double stored = atof(line.c_str());
            EXPECT_TRUE(stored == base + acknowledged || stored == base + acknowledged + 1)
                << "round " << round << ": " << line << " after " << acknowledged;
        }
    }
    EXPECT_GE(progress, 10) << "every round's writer finished a turn before it was killed";
}

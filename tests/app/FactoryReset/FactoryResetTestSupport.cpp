#include "FactoryResetTestSupport.h"

#include "Libs/Linux/StatusLed.h"
#include "Libs/Quintara/Bootloader/QuintaraBootloaderClient.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace fr {

Seams g_Seams;

/* Nothing in this program may run the script with the host's tools: until
 * a test points the launcher at its sandbox, the shell does not exist. */
[[maybe_unused]] static const int s_NoHostShell = FactoryReset_SetShell(NO_HOST_SHELL);

ResetSandbox::ResetSandbox(const SandboxRoot &sandbox) : root(sandbox)
{
    for (const char *folder : {"/tmp", "/stubs", "/stubs/bin", "/mnt", "/mnt/Vexa", "/overlay", "/sys", "/sys/class",
                               "/sys/class/gpio", "/sys/class/gpio/gpio22", "/etc", "/etc/init.d", "/etc/vexa",
                               "/usr", "/usr/bin", "/dev"})
        EXPECT_TRUE(mkdir(Path(folder).c_str(), 0755) == 0 || errno == EEXIST) << folder;
    std::string stub = VEXA_SOURCE_DIR "/tests/peers/reset_stub.sh";
    for (const char *tool : STUB_TOOLS)
        EXPECT_EQ(0, symlink(stub.c_str(), (Stubs() + "/bin/" + tool).c_str())) << tool;
    WriteWholeFile(Path("/etc/init.d/VexaController"),
                   "#!/bin/sh\nprintf 'VexaController %s\\n' \"$*\" >>'" + Stubs() + "/stub.log'\n");
    chmod(Path("/etc/init.d/VexaController").c_str(), 0755);
    WriteWholeFile(Path("/usr/bin/VexaController"), "the shipped controller\n");
    WriteWholeFile(Path("/dev/console"), "");
    WriteWholeFile(Path("/dev/sda1"), "");
    WriteWholeFile(Stubs() + "/stub.log", "");
    WriteWholeFile(Shell(), "#!/bin/sh\nexec /usr/bin/unshare -rm /usr/bin/env -i PATH='" + Stubs() +
                                "/bin' /bin/sh \"$1\"\n");
    chmod(Shell().c_str(), 0755);
}

void ResetSandbox::Fail(const std::string &tool, int count) const
{
    WriteWholeFile(Stubs() + "/fail." + tool, std::to_string(count) + "\n");
}

void ResetSandbox::Found(int count) const
{
    WriteWholeFile(Stubs() + "/found.pgrep", std::to_string(count) + "\n");
}

std::vector<std::string> ResetSandbox::Log() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(Stubs() + "/stub.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int ResetSandbox::RunText(const std::string &folder) const
{
    static char text[8192];
    int length = FactoryReset_ScriptText(folder.c_str(), text, sizeof(text));
    EXPECT_GT(length, 0);
    std::string script = folder + "/vexa-factory-reset.sh";
    WriteWholeFile(script, std::string(text, length > 0 ? (size_t)length : 0));
    int status = -1;
    RunCommand(Shell() + " " + script + " </dev/null", &status);
    return status;
}

bool ResetSandbox::WaitForReboot() const
{
    /* Under user-mode emulation the controller's side is many times slower. */
    int steps = Emulator() ? 6000 : 1000;
    for (int i = 0; i < steps; i++) {
        std::vector<std::string> log = Log();
        if (!log.empty() && log.back() == "reboot")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

::testing::AssertionResult InOrder(const std::vector<std::string> &log, const std::vector<std::string> &expected)
{
    size_t at = 0;
    for (const std::string &line : log)
        if (at < expected.size() && line == expected[at])
            at++;
    if (at == expected.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing, in order: \"" << expected[at] << "\"\nlog:\n" << Join(log);
}

bool Has(const std::vector<std::string> &log, const std::string &line)
{
    for (const std::string &l : log)
        if (l == line)
            return true;
    return false;
}

std::string Join(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

} // namespace fr

using fr::g_Seams;

extern "C" void __real__Z13StatusLed_Setii(int32_t channel, int32_t mode);

extern "C" void __wrap__Z13StatusLed_Setii(int32_t channel, int32_t mode)
{
    g_Seams.leds.push_back({channel, mode});
    __real__Z13StatusLed_Setii(channel, mode);
}

extern "C" int __real__Z22McuInstall_FindRomFilePKchhPcjPj(const char *modelName, uint8_t modelID, uint8_t beta,
                                                          char *path, uint32_t pathSize, uint32_t *version);
extern "C" int __real__Z33QuintaraBootloaderClient_EraseAppP24QuintaraBootloaderClient(
    QuintaraBootloaderClient *client);

extern "C" int __wrap__Z22McuInstall_FindRomFilePKchhPcjPj(const char *modelName, uint8_t modelID, uint8_t beta,
                                                          char *path, uint32_t pathSize, uint32_t *version)
{
    g_Seams.romCalls++;
    g_Seams.romQuery = std::string(modelName ? modelName : "(null)") + " " + std::to_string(modelID) + " " +
                       std::to_string(beta);
    if (g_Seams.real)
        return __real__Z22McuInstall_FindRomFilePKchhPcjPj(modelName, modelID, beta, path, pathSize, version);
    if (g_Seams.romResult == 0) {
        snprintf(path, pathSize, "%s", g_Seams.romPath.c_str());
        *version = g_Seams.romVersion;
    }
    return g_Seams.romResult;
}

extern "C" int __wrap__Z33QuintaraBootloaderClient_EraseAppP24QuintaraBootloaderClient(
    QuintaraBootloaderClient *client)
{
    int call = g_Seams.eraseCalls++;
    if (g_Seams.real)
        return __real__Z33QuintaraBootloaderClient_EraseAppP24QuintaraBootloaderClient(client);
    return call < (int)g_Seams.eraseResults.size() ? g_Seams.eraseResults[call] : 0;
}

/* The power-cut tool itself: a store written in place is caught, one
 * written by temporary file, sync, rename and folder sync is not, and each
 * step of the safe write left out is caught on its own. */
#include "PowerCut.h"

#include "Libs/File/File.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// Feeds PowerCut_Run four ways of writing one small file and checks its verdict on each. A
// SampleCase pairs a way of writing with the verdict it must get, and the address of its
// SampleWrite travels in the PowerCutStore as the context that Sample_Save casts back. Sample_Load
// judges the file in the current folder: 0 without one, its version when whole, -1 otherwise.
// Begin and End do nothing, as no state outlives a save.
enum SampleWrite { SAMPLE_IN_PLACE, SAMPLE_NO_FILE_SYNC, SAMPLE_NO_FOLDER_SYNC, SAMPLE_SAFE };

/* "v=<version>" padded past two sectors, so a torn write can cut it inside. */
std::string Sample_Text(int version)
{
    std::string text = "v=" + std::to_string(version) + "\n";
    // For version 2, "v=2\n" is filled up to 1300 bytes and the last newline makes 1301. The
    // length is the same for every version, so size alone cannot tell two apart.
    text.resize(1300, '#');
    return text + "\n";
}

int Sample_Begin(void *)
{
    return 0;
}

void Sample_End(void *)
{
}

int Sample_Save(void *context, int version)
{
    SampleWrite how = *(SampleWrite *)context;
    std::string text = Sample_Text(version);
    if (how == SAMPLE_SAFE)
        return File_WriteAtomic("sample", text.data(), text.size(), 0644, 0) == 0 ? 0 : -1;
    const char *target = how == SAMPLE_IN_PLACE ? "sample" : "sample.tmp";
    int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
        return -1;
    // Of the three ways that get this far, one syncs its data; SAMPLE_IN_PLACE goes without a sync
    // too.
    if (how == SAMPLE_NO_FOLDER_SYNC)
        fsync(fd);
    close(fd);
    if (how == SAMPLE_IN_PLACE)
        return 0;
    return rename("sample.tmp", "sample") == 0 ? 0 : -1;
}

int Sample_Load(void *)
{
    FILE *file = fopen("sample", "rb");
    if (!file)
        return 0;
    char buffer[2048];
    size_t got = fread(buffer, 1, sizeof(buffer) - 1, file);
    fclose(file);
    buffer[got] = 0;
    int version = 0;
    // The whole text is rebuilt from the number read, so a file with an intact "v=2" but a tail
    // cut at 512 bytes yields -1, not 2.
    if (sscanf(buffer, "v=%d", &version) != 1 || Sample_Text(version) != std::string(buffer, got))
        return -1;
    return version;
}

struct SampleCase {
    const char *name;
    SampleWrite how;
    bool caught;
};

void PrintTo(const SampleCase &sample, std::ostream *out)
{
    *out << sample.name;
}

class PowerCutSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(PowerCutSample, CatchesWhatAPowerCutLoses)
{
    SampleCase sample = GetParam();
    char folder[] = "/tmp/powercut-sample-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    PowerCutStore store = {sample.name, Sample_Begin, Sample_Save, Sample_End, Sample_Load, ".tmp", &sample.how};
    PowerCutReport report;
    ASSERT_EQ(PowerCut_Run(&store, folder, 2, &report), 0);
    // A run that tried hardly any cuts would let the safe row pass with no faults.
    EXPECT_GT(report.cuts, 4);
    RecordProperty("figures", PowerCut_Describe(&report).substr(0, 80));
    if (sample.caught)
        EXPECT_GT(report.faultCount, 0) << PowerCut_Describe(&report);
    else
        EXPECT_EQ(report.faultCount, 0) << PowerCut_Describe(&report);
    rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(Writes, PowerCutSample,
                         ::testing::Values(SampleCase{"in_place", SAMPLE_IN_PLACE, true},
                                           SampleCase{"no_file_sync", SAMPLE_NO_FILE_SYNC, true},
                                           SampleCase{"no_folder_sync", SAMPLE_NO_FOLDER_SYNC, true},
                                           SampleCase{"safe", SAMPLE_SAFE, false}),
                         [](const ::testing::TestParamInfo<SampleCase> &info) { return info.param.name; });

}  // namespace

/* What a power cut can leave of a store, tried at every instant of its saves.
 *
 * A SIGKILL keeps the page cache, so it cannot show what a power cut loses.
 * PowerCut_Run records the file operations of a few saves (the program is
 * linked with vexa_powercut, which wraps the libc calls that touch files and
 * scans the working directory around each), then builds, for every cut
 * point of the recording, the file trees a cut there could leave on the
 * card: what was synced is there; what was written since may be absent,
 * whole, or torn at a sector boundary (the new bytes up to there, the old
 * ones after it as far as the file was not cut shorter since its sync,
 * then nothing or zeros up to the new length); a name made, moved or
 * removed without a sync of its folder may be undone. Each tree is loaded
 * by the store's own loader, in a fresh folder as the working directory,
 * and must give the last save that returned before the cut (or the one
 * under way), with no file gone or changed that the loader did not keep
 * somewhere under another name.
 *
 * PowerCut_Kill is the coarser outside check: a child saves in a loop and
 * is killed at a random moment, rounds times; what it leaves must load as
 * the last save it reported, or the next. */
#pragma once

#include <string>
#include <vector>

typedef struct PowerCutStore {
    const char *name;
    /* The store's globals, its working directory the current one: 0. */
    int (*begin)(void *context);
    /* Saves content standing for version (1, 2, ...): 0 when it returned as saved. */
    int (*save)(void *context, int version);
    void (*end)(void *context);
    /* Loads the current directory with the store's own loader and releases
     * it again: the version loaded, 0 an empty store, -1 anything else. */
    int (*load)(void *context);
    /* Name endings, space-separated, of the files the store may drop or
     * write over: its scratch copy (".tmp") and the older generation it
     * rotates (".bak"); "" none. */
    const char *scratch;
    void *context;
} PowerCutStore;

typedef struct PowerCutReport {
    int cuts;                           /* cut points tried */
    int trees;                          /* distinct trees loaded */
    int rounds;                         /* kills */
    std::vector<std::string> faults;    /* the first few, each with its cut and tree */
    int faultCount;
} PowerCutReport;

/* Saves 1..saves recorded in folder (made empty first), then every cut.
 * 0 ran (faults in the report), -1 the store could not be set up or a
 * save failed. */
int PowerCut_Run(const PowerCutStore *store, const char *folder, int saves, PowerCutReport *report);

/* rounds kills of a child saving in a loop in folder, seeded; stops early
 * past seconds of wall clock. 0 ran, -1 a child could not be started. */
int PowerCut_Kill(const PowerCutStore *store, const char *folder, int rounds, unsigned seed, int seconds,
                  PowerCutReport *report);

/* The report's faults as one text for a test's failure message. */
std::string PowerCut_Describe(const PowerCutReport *report);

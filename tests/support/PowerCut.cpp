/*
 * Records how a store changes its folder while it saves, then rebuilds the folder states a power
 * cut at each recorded point could leave and checks which version the store loads from them.
 * PowerCut_Enter and PowerCut_Leave bracket a call with folder scans, whose differences become
 * events in the global g_Record. PowerCut_Run replays each prefix of those events into a Cut,
 * expands it into Trees and loads each distinct tree once. PowerCut_Kill instead kills a real
 * saving child process and loads what remains. Both change the working directory of the whole
 * process, and g_Record has no lock.
 */
#include "PowerCut.h"
#include "PowerCutRecord.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

constexpr size_t POWERCUT_SECTOR = 512;
constexpr size_t POWERCUT_TORN_MAX = 8;          /* torn lengths per file */
constexpr size_t POWERCUT_PENDING_MAX = 6;       /* unsynced files varied one at a time */
constexpr size_t POWERCUT_FAULTS_KEPT = 4;

// Device and inode identify a file whatever it is called, so a rename keeps its identity and two
// hard links share one.
typedef std::pair<dev_t, ino_t> FileKey;

// The id comes from the recorder's own counter, not from the inode, because a file system may give
// the inode of a deleted file to a new one.
struct Node {
    int id;
    bool folder;
};

bool Node_Same(const Node &a, const Node &b)
{
    return a.id == b.id && a.folder == b.folder;
}

// The first two kinds change the folder, the three syncs make earlier changes durable, and the
// last two only move the versions a load may return.
enum EventKind { EVENT_NAMES, EVENT_CONTENT, EVENT_SYNC_FILE, EVENT_SYNC_FOLDER, EVENT_SYNC_ALL, EVENT_BEGUN,
                 EVENT_RETURNED };

/* One name as a call changed it: absent (had/has false) or naming a node. */
struct NameChange {
    std::string path;
    bool had;
    Node before;
    bool has;
    Node after;
};

// One step of the recording. A cut falls between two events, so whatever shares an event is seen
// as happening at once.
struct Event {
    EventKind kind;
    std::string label;
    int id;                         /* CONTENT, SYNC_FILE: the file; BEGUN, RETURNED: the version */
    std::string text;               /* CONTENT: the bytes; SYNC_FOLDER: the folder, "" the root */
    std::vector<NameChange> names;  /* NAMES: changed together by one call */
};

// names, files and content hold the state at the last scan, which the next scan is compared with.
// startNames and startContent hold the state before the first event, from which each replay
// begins.
struct Recorder {
    int active;
    // Set while a bracketed call or a scan is under way, so that calls made within it are not
    // recorded as events of their own.
    int inside;
    std::string root;
    FileKey rootKey;
    std::map<std::string, Node> names;
    std::map<FileKey, int> files;
    std::map<int, std::string> content;
    int nextId;
    std::map<std::string, Node> startNames;
    std::map<int, std::string> startContent;
    std::vector<Event> events;
};

Recorder g_Record;

/* What one walk of a folder found: every name and the bytes of every file. */
struct Seen {
    // The flag beside the key is true for a folder.
    std::map<std::string, std::pair<FileKey, bool>> names;
    std::map<FileKey, std::string> bytes;
};

// A file that cannot be opened reads as empty, the same as one with no bytes.
std::string Read_Whole(const std::string &path)
{
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0)
        bytes.append(buffer, (size_t)got);
    close(fd);
    return bytes;
}

// Adds everything below base/relative to seen, with paths relative to base. The base folder itself
// gets no entry, and a folder that cannot be opened adds nothing.
void Seen_Walk(const std::string &base, const std::string &relative, Seen *seen)
{
    std::string folder = relative.empty() ? base : base + "/" + relative;
    DIR *listing = opendir(folder.c_str());
    if (!listing)
        return;
    // The names are gathered and the listing closed before descending, so a deep tree holds only
    // one folder open at a time.
    std::vector<std::string> children;
    while (struct dirent *entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            children.push_back(entry->d_name);
    }
    closedir(listing);
    for (const std::string &name : children) {
        std::string child = relative.empty() ? name : relative + "/" + name;
        std::string full = base + "/" + child;
        struct stat status;
        // lstat does not follow symbolic links, so a link is neither a folder nor a regular file
        // here and is left out, and the walk cannot leave the base through one.
        if (lstat(full.c_str(), &status) != 0)
            continue;
        FileKey key(status.st_dev, status.st_ino);
        if (S_ISDIR(status.st_mode)) {
            seen->names[child] = {key, true};
            Seen_Walk(base, child, seen);
        } else if (S_ISREG(status.st_mode)) {
            seen->names[child] = {key, false};
            seen->bytes[key] = Read_Whole(full);
        }
    }
}

// Reduces a walk to path and bytes. Folders are dropped, and a file with two hard links appears
// under both names.
std::map<std::string, std::string> Seen_Files(const std::string &base)
{
    Seen seen;
    Seen_Walk(base, "", &seen);
    std::map<std::string, std::string> files;
    for (const auto &name : seen.names) {
        if (!name.second.second)
            files[name.first] = seen.bytes[name.second.first];
    }
    return files;
}

void Record_Push(EventKind kind, const std::string &label, int id, const std::string &text)
{
    Event event;
    event.kind = kind;
    event.label = label;
    event.id = id;
    event.text = text;
    g_Record.events.push_back(event);
}

/* The names that changed since the last scan, as one event, then every
 * file whose bytes changed. A file is known by its inode while some name
 * holds it; an inode seen again after it had no name is a new file. */
void Record_Scan(const std::string &label)
{
    Seen seen;
    Seen_Walk(g_Record.root, "", &seen);
    std::map<std::string, Node> names;
    std::map<FileKey, int> files;
    std::map<int, std::string> content;
    for (const auto &entry : seen.names) {
        const FileKey &key = entry.second.first;
        auto known = g_Record.files.find(key);
        auto linked = files.find(key);
        // An inode known from the last scan keeps its id. Otherwise a second name met in this same
        // scan shares the id just given to the first, and only then is a new id drawn.
        int id = known != g_Record.files.end() ? known->second
                 : linked != files.end()        ? linked->second
                                                : g_Record.nextId++;
        files[key] = id;
        names[entry.first] = {id, entry.second.second};
        if (!entry.second.second)
            content[id] = seen.bytes[key];
    }
    Event change;
    change.kind = EVENT_NAMES;
    change.label = label;
    change.id = 0;
    for (const auto &old : g_Record.names) {
        auto now = names.find(old.first);
        if (now == names.end())
            change.names.push_back({old.first, true, old.second, false, {0, false}});
        else if (!Node_Same(now->second, old.second))
            change.names.push_back({old.first, true, old.second, true, now->second});
    }
    for (const auto &now : names) {
        if (!g_Record.names.count(now.first))
            change.names.push_back({now.first, false, {0, false}, true, now.second});
    }
    // The names go in ahead of the contents, so a cut between the two leaves a new file that has
    // its name but no bytes yet.
    if (!change.names.empty())
        g_Record.events.push_back(change);
    for (const auto &file : content) {
        auto old = g_Record.content.find(file.first);
        // A new file that is empty needs no content event, since a file without recorded bytes is
        // treated as empty in the replay.
        if (old == g_Record.content.end() ? !file.second.empty() : old->second != file.second)
            Record_Push(EVENT_CONTENT, label, file.first, file.second);
    }
    // This scan becomes the baseline of the next one, so each difference is recorded once.
    g_Record.names = names;
    g_Record.files = files;
    g_Record.content = content;
}

// Turns a sync of fd into an event, finding the file by inode in the last scan. An inode that had
// no name in that scan is ignored, because no name would lead to its bytes after a cut.
void Record_Sync(int fd, const std::string &label)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return;
    FileKey key(status.st_dev, status.st_ino);
    // The root is compared by its own key because a walk lists only what lies below it.
    if (key == g_Record.rootKey) {
        Record_Push(EVENT_SYNC_FOLDER, label, 0, "");
        return;
    }
    auto known = g_Record.files.find(key);
    if (known == g_Record.files.end())
        return;
    if (!S_ISDIR(status.st_mode)) {
        Record_Push(EVENT_SYNC_FILE, label, known->second, "");
        return;
    }
    // A folder sync is stored by path, since the replay decides which names it covers by comparing
    // parent paths.
    for (const auto &name : g_Record.names) {
        if (name.second.folder && name.second.id == known->second)
            Record_Push(EVENT_SYNC_FOLDER, label, 0, name.first);
    }
}

// Clears the last recording and takes the folder as it stands for the durable start. The root
// should be an absolute path, as later scans run in whatever working directory the store has then.
void Record_Start(const std::string &root)
{
    g_Record = Recorder();
    g_Record.root = root;
    struct stat status;
    if (stat(root.c_str(), &status) == 0)
        g_Record.rootKey = FileKey(status.st_dev, status.st_ino);
    g_Record.nextId = 1;
    Record_Scan("start");
    // The first scan reports everything already there as new. Those events are dropped and the
    // state is kept as the start instead, so no cut can undo it.
    g_Record.events.clear();
    g_Record.startNames = g_Record.names;
    g_Record.startContent = g_Record.content;
    g_Record.active = 1;
}

// The scan comes before the mark, so changes not yet seen are placed on the right side of it:
// those before a save ahead of its beginning, those of the save ahead of its return.
void Record_Mark(EventKind kind, int version)
{
    g_Record.inside = 1;
    Record_Scan(kind == EVENT_BEGUN ? "before the save" : "the save's end");
    Record_Push(kind, kind == EVENT_BEGUN ? "save begins" : "save returned", version, "");
    g_Record.inside = 0;
}

/* ---- what a cut at one point can leave ---- */

std::string Path_Parent(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The state at one point of the recording: the name changes so far, which of them are durable, and
// for each file the bytes as written and as last synced.
struct Cut {
    std::vector<const Event *> groups;
    std::vector<std::vector<bool>> durable;     /* per group, per name: its folder synced since */
    std::map<int, std::string> current;
    std::map<int, std::string> kept;            /* the bytes last synced */
    std::map<int, size_t> shortest;             /* the least length since then: beyond it, no old bytes */
    int returned;
    int begun;
    std::string after;                          /* the last call before the cut */
};

// Applies the first point events to the recorded start; the caller passes an empty Cut. Point 0 is
// the start itself.
void Cut_Replay(size_t point, Cut *cut)
{
    cut->current = g_Record.startContent;
    cut->kept = g_Record.startContent;
    cut->returned = 0;
    cut->begun = 0;
    cut->after = "the start";
    for (size_t i = 0; i < point; i++) {
        const Event &event = g_Record.events[i];
        cut->after = event.label;
        switch (event.kind) {
        case EVENT_NAMES:
            cut->groups.push_back(&event);
            cut->durable.push_back(std::vector<bool>(event.names.size(), false));
            break;
        case EVENT_CONTENT: {
            auto shortest = cut->shortest.find(event.id);
            // The first change since a sync starts from the synced length. For example, 700 synced
            // bytes truncated to 0 and rewritten to 900 give min(700, 0) = 0, then min(0, 900) =
            // 0, so no old bytes may show up behind the new ones.
            size_t least = shortest != cut->shortest.end() ? shortest->second : cut->kept[event.id].size();
            cut->shortest[event.id] = std::min(least, event.text.size());
            cut->current[event.id] = event.text;
            break;
        }
        case EVENT_SYNC_FILE:
            // Syncing a file makes its bytes durable but not its name; that takes a sync of its
            // folder.
            cut->kept[event.id] = cut->current[event.id];
            cut->shortest.erase(event.id);
            break;
        case EVENT_SYNC_FOLDER:
            // Covers every earlier change directly in that folder, but not those in its
            // subfolders. Changes recorded later start out as not durable.
            for (size_t g = 0; g < cut->groups.size(); g++)
                for (size_t n = 0; n < cut->groups[g]->names.size(); n++)
                    if (Path_Parent(cut->groups[g]->names[n].path) == event.text)
                        cut->durable[g][n] = true;
            break;
        case EVENT_SYNC_ALL:
            for (auto &group : cut->durable)
                group.assign(group.size(), true);
            cut->kept = cut->current;
            cut->shortest.clear();
            break;
        case EVENT_BEGUN:
            cut->begun = event.id;
            break;
        case EVENT_RETURNED:
            cut->returned = event.id;
            break;
        }
    }
}

// A group is pending while at least one of its names is not durable, so a rename between two
// folders stays pending until both are synced.
bool Cut_GroupPending(const Cut &cut, size_t group)
{
    for (bool durable : cut.durable[group])
        if (!durable)
            return true;
    return false;
}

/* The names with the unsynced changes of the undone groups left out; a name
 * whose folder is not there goes with it. */
std::map<std::string, Node> Cut_Names(const Cut &cut, const std::set<size_t> &undone)
{
    std::map<std::string, Node> names = g_Record.startNames;
    for (size_t g = 0; g < cut.groups.size(); g++) {
        for (size_t n = 0; n < cut.groups[g]->names.size(); n++) {
            const NameChange &change = cut.groups[g]->names[n];
            // Undoing works name by name. If a file moved from a to b and only b was synced,
            // undoing the group keeps the new name in b and brings back the old one in a, so the
            // file shows under both.
            if (undone.count(g) && !cut.durable[g][n])
                continue;
            if (change.has)
                names[change.path] = change.after;
            else
                names.erase(change.path);
        }
    }
    // The map sorts a folder ahead of the paths inside it, so one pass is enough: a parent has
    // been accepted or left out before its children are looked at.
    std::map<std::string, Node> reachable;
    for (const auto &name : names) {
        std::string parent = Path_Parent(name.first);
        if (parent.empty() || (reachable.count(parent) && reachable[parent].folder))
            reachable[name.first] = name.second;
    }
    return reachable;
}

// One possible folder after a cut. what says in words how it came about, for the fault text.
struct Tree {
    std::map<std::string, Node> names;
    std::map<int, std::string> bytes;
    std::string what;
};

/* The sector boundaries the writes of current over kept can be cut at,
 * and what the file then holds: the new bytes up to the cut, the old bytes
 * after it as far as the file was never shorter since its sync (shortest),
 * and beyond that nothing, or zeros where the length landed but the data
 * did not. */
std::vector<std::pair<std::string, std::string>> Torn(const std::string &kept, const std::string &current,
                                                      size_t shortest)
{
    std::vector<size_t> cuts;
    size_t sectors = (current.size() + POWERCUT_SECTOR - 1) / POWERCUT_SECTOR;
    // Rounding up keeps the number of cuts within the limit: 20 sectors give a step of (20 + 7) /
    // 8 = 3 and cuts at sectors 0, 3, 6, 9, 12, 15 and 18.
    size_t step = sectors > POWERCUT_TORN_MAX ? (sectors + POWERCUT_TORN_MAX - 1) / POWERCUT_TORN_MAX : 1;
    for (size_t s = 0; s < sectors; s += step)
        cuts.push_back(s * POWERCUT_SECTOR);
    // A file of one or two sectors has few boundaries, so a cut in its middle is added: 100 bytes
    // are cut at 0 and at 50.
    if (current.size() > 1 && current.size() < 2 * POWERCUT_SECTOR)
        cuts.push_back(current.size() / 2);
    std::vector<std::pair<std::string, std::string>> torn;
    std::set<std::string> made;
    size_t old = std::min(shortest, kept.size());
    for (size_t at : cuts) {
        // With 700 old and 1200 new bytes, never shorter in between, the cut at 512 gives 512 new
        // bytes and 188 old ones, 700 in all; the second form adds 500 zeros to reach 1200.
        std::string head = current.substr(0, at) + (old > at ? kept.substr(at, old - at) : std::string());
        std::string forms[2] = {head, head + std::string(current.size() > head.size() ? current.size() - head.size() : 0,
                                                         '\0')};
        const char *names[2] = {"ends there", "zeros after"};
        for (int f = 0; f < 2; f++) {
            // Forms equal to the old or new bytes are left out because the caller adds those
            // itself, and a form reached from two cuts is kept once.
            if (forms[f] == kept || forms[f] == current || !made.insert(forms[f]).second)
                continue;
            torn.push_back({forms[f], "torn at " + std::to_string(at) + " (" + names[f] + ")"});
        }
    }
    return torn;
}

// Builds one tree with every file either as last synced or as written. Where bytes is given, the
// file with that id takes those bytes instead; -1 matches no file, as ids start at 1.
void Cut_AddTree(const Cut &cut, const std::map<std::string, Node> &names, const std::string &names_what, bool kept,
                 int id, const std::string *bytes, const std::string &what, std::vector<Tree> *trees)
{
    Tree tree;
    tree.names = names;
    for (const auto &name : names) {
        if (name.second.folder)
            continue;
        int file = name.second.id;
        const auto &from = kept ? cut.kept : cut.current;
        auto found = from.find(file);
        // A named file without recorded bytes was never seen with any, so it is empty.
        tree.bytes[file] = file == id && bytes ? *bytes : found != from.end() ? found->second : std::string();
    }
    tree.what = names_what + (kept ? "every file as last synced" : "every file as written") + what;
    trees->push_back(tree);
}

std::string Names_Path(const std::map<std::string, Node> &names, int id)
{
    for (const auto &name : names)
        if (!name.second.folder && name.second.id == id)
            return name.first;
    return "?";
}

// For one set of names, adds both uniform states, then varies one unsynced file at a time against
// each of them. Trying all combinations would multiply with every further file.
void Cut_ContentTrees(const Cut &cut, const std::map<std::string, Node> &names, const std::string &namesWhat,
                      std::vector<Tree> *trees)
{
    Cut_AddTree(cut, names, namesWhat, false, -1, nullptr, "", trees);
    Cut_AddTree(cut, names, namesWhat, true, -1, nullptr, "", trees);
    std::set<int> pending;
    for (const auto &name : names) {
        int id = name.second.id;
        // Files past the limit are not varied alone, but they still take part in the two uniform
        // states.
        if (name.second.folder || pending.size() >= POWERCUT_PENDING_MAX)
            continue;
        auto kept = cut.kept.find(id);
        auto current = cut.current.find(id);
        std::string k = kept != cut.kept.end() ? kept->second : std::string();
        std::string c = current != cut.current.end() ? current->second : std::string();
        // A file with nothing unsynced has nothing to vary, and the insert skips a file already
        // met under another hard link.
        if (k == c || !pending.insert(id).second)
            continue;
        std::string path = Names_Path(names, id);
        Cut_AddTree(cut, names, namesWhat, false, id, &k, ", but " + path + " as last synced", trees);
        Cut_AddTree(cut, names, namesWhat, true, id, &c, ", but " + path + " as written", trees);
        auto least = cut.shortest.find(id);
        for (const auto &torn : Torn(k, c, least != cut.shortest.end() ? least->second : k.size())) {
            Cut_AddTree(cut, names, namesWhat, false, id, &torn.first, ", but " + path + " " + torn.second, trees);
            Cut_AddTree(cut, names, namesWhat, true, id, &torn.first, ", but " + path + " " + torn.second, trees);
        }
    }
}

std::string Group_Describe(const Event *group)
{
    std::string text = group->label + " [";
    for (size_t n = 0; n < group->names.size(); n++)
        text += (n ? ", " : "") + group->names[n].path + (group->names[n].has ? "" : " gone");
    return text + "]";
}

/* Every unsynced name change kept; the last one, two ... all undone; and
 * each one alone undone. */
void Cut_Trees(const Cut &cut, std::vector<Tree> *trees)
{
    std::vector<size_t> pending;
    for (size_t g = 0; g < cut.groups.size(); g++)
        if (Cut_GroupPending(cut, g))
            pending.push_back(g);
    // The empty set comes first and undoes nothing. With groups 2, 5 and 7 pending, the sets after
    // it are {7}, {5, 7}, {2, 5, 7}, and then {2} and {5} alone.
    std::vector<std::pair<std::set<size_t>, std::string>> undos = {{{}, ""}};
    for (size_t j = 1; j <= pending.size(); j++) {
        std::set<size_t> undone(pending.end() - (long)j, pending.end());
        undos.push_back({undone, "undone from " + Group_Describe(cut.groups[pending[pending.size() - j]]) + " on; "});
    }
    // The last group alone is left out here, since the first step of the loop above has already
    // undone exactly that.
    for (size_t j = 0; pending.size() > 1 && j + 1 < pending.size(); j++)
        undos.push_back({{pending[j]}, "undone only " + Group_Describe(cut.groups[pending[j]]) + "; "});
    for (const auto &undo : undos)
        Cut_ContentTrees(cut, Cut_Names(cut, undo.first), undo.second, trees);
}

// Two trees get the same key only if their names and bytes agree; ids and the description do not
// count. The length before the bytes keeps contents that look like separators from blurring two
// entries.
std::string Tree_Key(const Tree &tree)
{
    std::string key;
    for (const auto &name : tree.names) {
        key += name.first;
        key += name.second.folder ? std::string("/") : ":" + std::to_string(tree.bytes.at(name.second.id).size()) + ":" +
                                                           tree.bytes.at(name.second.id);
        key.push_back('\0');
    }
    return key;
}

std::string Files_Describe(const std::map<std::string, std::string> &files)
{
    std::string text;
    for (const auto &file : files)
        text += " " + file.first + "(" + std::to_string(file.second.size()) + ")";
    return text.empty() ? " (none)" : text;
}

/* Whether the name ends with one of the space-separated endings. */
bool Ends_With(const std::string &text, const char *endings)
{
    // No endings, given as null, match nothing. With ".tmp .bak" the name "a.bak" matches through
    // the second ending.
    std::string list = endings ? endings : "";
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(' ', start);
        std::string ending = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!ending.empty() && text.size() >= ending.size() &&
            text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
            return true;
        start = end == std::string::npos ? list.size() : end + 1;
    }
    return false;
}

// The outcome of one load, kept so that a tree met again at another cut need not be loaded again.
// files lists what the tree held before the load.
struct Loaded {
    int version;
    std::string lost;     /* files the loader removed or changed without keeping their bytes */
    std::string files;
};

// Writes the tree into an emptied folder, loads the store with that folder as working directory,
// and compares the files before and after.
Loaded Tree_Load(const PowerCutStore *store, const Tree &tree, const std::string &folder)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder, ignored);
    std::map<std::string, std::string> before;
    // The sorted names put each folder ahead of its contents, so mkdir has run before a file
    // inside is opened.
    for (const auto &name : tree.names) {
        std::string full = folder + "/" + name.first;
        if (name.second.folder) {
            mkdir(full.c_str(), 0755);
            continue;
        }
        const std::string &bytes = tree.bytes.at(name.second.id);
        FILE *file = fopen(full.c_str(), "wb");
        if (file) {
            fwrite(bytes.data(), 1, bytes.size(), file);
            fclose(file);
        }
        before[name.first] = bytes;
    }
    char back[4096];
    // Version -1 stays in place when the folder cannot be entered.
    Loaded loaded = {-1, "", Files_Describe(before)};
    if (!getcwd(back, sizeof(back)) || chdir(folder.c_str()) != 0)
        return loaded;
    loaded.version = store->load(store->context);
    if (chdir(back) != 0)
        loaded.lost = " (could not return to the folder)";
    std::map<std::string, std::string> after = Seen_Files(folder);
    std::set<std::string> kept;
    for (const auto &file : after)
        kept.insert(file.second);
    for (const auto &file : before) {
        auto now = after.find(file.first);
        bool same = now != after.end() && now->second == file.second;
        // A loader may move a damaged file aside: its bytes count as kept if any file still holds
        // them, under whatever name. Empty files and those with a scratch ending may vanish.
        if (!same && !file.second.empty() && !Ends_With(file.first, store->scratch) && !kept.count(file.second))
            loaded.lost += " " + file.first;
    }
    return loaded;
}

// Only the first few texts are kept, while the count goes on, so faultCount can exceed the size of
// faults.
void Report_Fault(PowerCutReport *report, const std::string &text)
{
    if (report->faults.size() < POWERCUT_FAULTS_KEPT)
        report->faults.push_back(text);
    report->faultCount++;
}

// Runs for each cut a tree appears in, even if its load is reused, because the versions allowed
// depend on the point.
void Cut_Check(const PowerCutStore *store, size_t point, const Cut &cut, const Tree &tree, const Loaded &loaded,
               PowerCutReport *report)
{
    // With save 3 begun and 2 returned, a load may give 2 or 3. Once 3 has returned, only 3 will
    // do. Before the first return the old state counts as version 0.
    bool underWay = cut.begun > cut.returned;
    bool whole = loaded.version == cut.returned || (underWay && loaded.version == cut.begun);
    if (whole && loaded.lost.empty())
        return;
    std::string expected = std::to_string(cut.returned) + (underWay ? " or " + std::to_string(cut.begun) : "");
    std::string text = std::string(store->name) + ": cut " + std::to_string(point) + "/" +
                       std::to_string(g_Record.events.size()) + " after " + cut.after + "; " + tree.what +
                       ";\n  files:" + loaded.files + "\n  ";
    if (!whole)
        text += "loaded version " + std::to_string(loaded.version) + ", expected " + expected;
    if (!loaded.lost.empty())
        text += (whole ? "" : "; ") + std::string("the loader lost") + loaded.lost;
    Report_Fault(report, text);
}

uint64_t Clock_Micros(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
}

}  // namespace

// Returns 1 when the call is to be recorded, and PowerCut_Leave must then follow, since it is what
// clears inside. On 0, call is not filled in.
int PowerCut_Enter(PowerCutCall *call, const char *name, const char *path)
{
    if (!g_Record.active || g_Record.inside)
        return 0;
    g_Record.inside = 1;
    call->name = name;
    snprintf(call->path, sizeof(call->path), "%s", path ? path : "");
    // Changes made since the last scan get an event of their own, so they are not credited to the
    // call about to run, and a sync covers them.
    Record_Scan(std::string("what reached the files before ") + name);
    return 1;
}

void PowerCut_Leave(PowerCutCall *call, int syncFd, int ok)
{
    // The scan makes system calls of its own, so the errno of the recorded call is put aside first
    // and restored for the caller at the end.
    int cause = errno;
    std::string label = std::string(call->name) + "(" + call->path + ")";
    // The sync is recorded ahead of the scan, so it covers only what was seen before the call. A
    // failed sync makes nothing durable, but the folder is scanned all the same.
    if (ok && syncFd == POWERCUT_SYNC_ALL)
        Record_Push(EVENT_SYNC_ALL, label, 0, "");
    else if (ok && syncFd >= 0)
        Record_Sync(syncFd, label);
    Record_Scan(label);
    g_Record.inside = 0;
    errno = cause;
}

// Records the saves in one folder, then loads the possible trees in another. Everything below
// folder is deleted first. Returns -1 if the recording could not be made; faults found by the
// checks go to the report and still return 0.
int PowerCut_Run(const PowerCutStore *store, const char *folder, int saves, PowerCutReport *report)
{
    namespace fs = std::filesystem;
    *report = PowerCutReport();
    std::error_code ignored;
    std::string recorded = std::string(folder) + "/recorded";
    std::string cutFolder = std::string(folder) + "/cut";
    fs::remove_all(folder, ignored);
    fs::create_directories(recorded, ignored);
    char back[4096];
    if (!getcwd(back, sizeof(back)) || chdir(recorded.c_str()) != 0)
        return -1;
    /* What begin sets up stands for the card as the controller found it:
     * the recording takes it as synced. */
    int failed = store->begin(store->context) != 0;
    Record_Start(fs::current_path(ignored).string());
    for (int version = 1; version <= saves && !failed; version++) {
        Record_Mark(EVENT_BEGUN, version);
        failed = store->save(store->context, version) != 0;
        if (!failed)
            Record_Mark(EVENT_RETURNED, version);
    }
    store->end(store->context);
    // Recording ends before the trees are loaded, otherwise the loads would add events to the list
    // being replayed.
    g_Record.active = 0;
    if (chdir(back) != 0 || failed)
        return -1;
    std::map<std::string, Loaded> loads;
    // The end is included: N events give N + 1 cuts, the last one after everything has happened.
    for (size_t point = 0; point <= g_Record.events.size(); point++) {
        Cut cut;
        Cut_Replay(point, &cut);
        std::vector<Tree> trees;
        Cut_Trees(cut, &trees);
        report->cuts++;
        for (const Tree &tree : trees) {
            std::string key = Tree_Key(tree);
            // Neighbouring cuts share most of their trees, so a load is reused by content. trees
            // therefore counts distinct folders, not checks.
            auto known = loads.find(key);
            if (known == loads.end()) {
                known = loads.emplace(key, Tree_Load(store, tree, cutFolder)).first;
                report->trees++;
            }
            Cut_Check(store, point, cut, tree, known->second, report);
        }
    }
    fs::remove_all(folder, ignored);
    return 0;
}

namespace {

/* The child's loop: every save that returned is reported on the pipe. */
[[noreturn]] void Kill_Child(const PowerCutStore *store, const std::string &folder, int report)
{
    // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
    // parent. Each exit code tells which step failed.
    if (chdir(folder.c_str()) != 0 || store->begin(store->context) != 0)
        _exit(2);
    for (int version = 1;; version++) {
        if (store->save(store->context, version) != 0)
            _exit(3);
        if (write(report, &version, sizeof(version)) != (ssize_t)sizeof(version))
            _exit(4);
    }
}

// Returns 0 at the end of the pipe, on an error or on a partial number, which ends the loops that
// call it.
int Kill_Read(int fd, int *version)
{
    ssize_t got;
    do
        got = read(fd, version, sizeof(*version));
    while (got < 0 && errno == EINTR);
    return got == (ssize_t)sizeof(*version);
}

/* One round: the child is killed at a random moment within about two saves
 * after its second; what it left must load as the last reported or the next. */
int Kill_Round(const PowerCutStore *store, const std::string &folder, std::mt19937 *random, PowerCutReport *report)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder, ignored);
    int pipes[2];
    if (pipe(pipes) != 0)
        return -1;
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // With its copy of the read end closed, the child's next write fails once the parent is
        // gone, so it does not go on saving forever.
        close(pipes[0]);
        Kill_Child(store, folder, pipes[1]);
    }
    // The parent must drop its write end, or the reads after the kill would never reach the end of
    // the pipe.
    close(pipes[1]);
    int last = 0;
    int version;
    uint64_t first = Clock_Micros();
    uint64_t saveMicros = 1000;
    for (int seen = 0; seen < 2 && Kill_Read(pipes[0], &version); seen++) {
        last = version;
        uint64_t now = Clock_Micros();
        // The second pass replaces the first, which also held the start of the child. If the
        // second save took 800 microseconds, this is 801 and the wait is drawn from 0 to 1602.
        saveMicros = now - first + 1;
        first = now;
    }
    uint64_t wait = std::uniform_int_distribution<uint64_t>(0, 2 * saveMicros)(*random);
    struct timespec pause = {(time_t)(wait / 1000000u), (long)(wait % 1000000u) * 1000};
    nanosleep(&pause, nullptr);
    // A killed process loses its own buffers, but what it had written stays with the kernel, so
    // this tests a stop between calls rather than the loss of unsynced data.
    kill(child, SIGKILL);
    // Reports still in the pipe outlive the child. They are read to the end so that last is the
    // newest version reported.
    while (Kill_Read(pipes[0], &version))
        last = version;
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The child's loop has no normal end, so an exit by itself is a fault of the store or its
    // setup. The number in the text is the raw wait status, not the exit code.
    if (!WIFSIGNALED(status)) {
        Report_Fault(report, std::string(store->name) + ": the saving child stopped by itself (status " +
                                 std::to_string(status) + ") after version " + std::to_string(last));
        return 0;
    }
    char back[4096];
    if (!getcwd(back, sizeof(back)) || chdir(folder.c_str()) != 0)
        return -1;
    int loaded = store->load(store->context);
    std::string files = Files_Describe(Seen_Files("."));
    if (chdir(back) != 0)
        return -1;
    // The kill may fall after a save finished but before its report was written, so last + 1 is
    // accepted. It cannot be further ahead, because each report is written before the next save
    // begins.
    if (loaded != last && loaded != last + 1)
        Report_Fault(report, std::string(store->name) + ": killed after version " + std::to_string(last) +
                                 " returned, loaded " + std::to_string(loaded) + ";\n  files:" + files);
    return 0;
}

}  // namespace

// Stops after the given rounds or seconds, whichever comes first. The time is checked only between
// rounds, so one under way is finished. The seed fixes the random draws, but each wait also
// depends on the save time measured.
int PowerCut_Kill(const PowerCutStore *store, const char *folder, int rounds, unsigned seed, int seconds,
                  PowerCutReport *report)
{
    *report = PowerCutReport();
    std::mt19937 random(seed);
    uint64_t end = Clock_Micros() + (uint64_t)seconds * 1000000u;
    std::string where = std::string(folder) + "/killed";
    for (int round = 0; round < rounds && Clock_Micros() < end; round++) {
        if (Kill_Round(store, where, &random, report) != 0)
            return -1;
        report->rounds++;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

std::string PowerCut_Describe(const PowerCutReport *report)
{
    std::string text = std::to_string(report->faultCount) + " faults in " + std::to_string(report->cuts) +
                       " cuts, " + std::to_string(report->trees) + " trees, " + std::to_string(report->rounds) +
                       " kills";
    for (const std::string &fault : report->faults)
        text += "\n" + fault;
    return text;
}

/*
 * Checks the sensor curves from both ends: the arithmetic that turns a reading back into the
 * quantity it stands for, and the registry that loads, installs, lists and deletes curve files.
 * The arithmetic tests build curves directly in memory and compare the lookup with hand-worked
 * values, a plain scan and the platinum sensor formula. The registry tests work in a temporary
 * folder and go through the public calls, since files and loaded copies can differ: a curve stays
 * loaded after its file is gone, and a failed load is remembered. That registry is shared by the
 * whole process, so each of those tests empties it before and after.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <vector>
#include <sys/stat.h>

#include <string>

#include "Libs/Hardware/SensorCurve.h"
#include "Libs/WAllocator/WAllocator.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

/* Curves live in the working folder's "sensors"; every test starts with an
 * empty registry. */
struct Curves {
    InTempDir here;
    Curves() { SensorCurve_Dispose(); }
    ~Curves() { SensorCurve_Dispose(); }
    // Writes a file behind the registry's back, without the checks an install makes, so broken
    // contents can be planted too. The mkdir fails harmlessly once the folder exists.
    void File(const std::string &name, const std::string &text)
    {
        mkdir("sensors", 0777);
        WriteWholeFile("sensors/" + name, text);
    }
};

// Builds a curve without the parser. order stays zero here; a test that needs it sets it itself.
SensorCurve Table(float start, float step, std::vector<float> values)
{
    // The curve only points at its values, so they are kept here beyond the call. The eight slots
    // are used in turn: the ninth call overwrites the first, so a test may hold at most eight
    // tables at once.
    static std::vector<float> keep[8];
    static int next = 0;
    std::vector<float> &v = keep[next++ % 8];
    v = values;
    SensorCurve c = {};
    c.start = start;
    c.step = step;
    c.count = (uint16_t)v.size();
    c.values = v.data();
    return c;
}

/* IEC 60751 (Callendar-Van Dusen) for a Pt1000. */
double Pt1000(double t)
{
    // The C term applies only below 0 degrees, hence the two branches.
    const double A = 3.9083e-3, B = -5.775e-7, C = -4.183e-12;
    if (t < 0)
        return 1000.0 * (1 + A * t + B * t * t + C * (t - 100) * t * t * t);
    return 1000.0 * (1 + A * t + B * t * t);
}

double Pt1000_Inverse(double r)
{
    // Bisection works because the resistance rises over the whole range from -200 to 850. A
    // hundred halvings go well past the precision of a double.
    double lo = -200, hi = 850;
    for (int i = 0; i < 100; i++) {
        double mid = (lo + hi) / 2;
        (Pt1000(mid) < r ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

}  // namespace

TEST(SensorCurve, LookupInvertsTheTableAndClamps)
{
    // Four values from -50 in steps of 10 end at -20. 862.45 is midway between 842.7 and 882.2, so
    // it reads -35.
    SensorCurve rising = Table(-50, 10, {803.1f, 842.7f, 882.2f, 921.6f});
    // Here a higher reading means a lower result, so the clamps swap sides. 22645 is midway
    // between 25390 and 19900, which gives 7.5.
    SensorCurve falling = Table(0, 5, {32650, 25390, 19900, 15710});   /* an NTC */
    SensorCurve flat = Table(0, 1, {5, 5, 7});
    // The ends, 1 and 20, decide the direction, so 25 counts as above the last value and gives 3.
    SensorCurve jagged = Table(0, 1, {1, 10, 2, 20});
    struct {
        const char *name;
        const SensorCurve *curve;
        float x, reading;
    } cases[] = {
        {"a table value", &rising, 842.7f, -40},
        {"between two values", &rising, 862.45f, -35},
        {"below the first", &rising, 700, -50},
        {"above the last", &rising, 2000, -20},
        {"the first exactly", &rising, 803.1f, -50},
        {"an inner value ends the segment before it", &rising, 882.2f, -30},
        {"falling: above the first", &falling, 40000, 0},
        {"falling: below the last", &falling, 1000, 15},
        {"falling: between", &falling, 22645, 7.5f},
        {"equal neighbours give the segment start", &flat, 5, 0},
        {"not monotonic and outside every segment", &jagged, 25, 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.reading, SensorCurve_Lookup(c.curve, c.x), 1e-3);
    }
    // One value makes no segment to interpolate in, so the reading comes back unchanged, as it
    // does without a curve.
    SensorCurve one = Table(0, 1, {5});
    EXPECT_EQ(42.5f, SensorCurve_Lookup(&one, 42.5f));
    EXPECT_EQ(42.5f, SensorCurve_Lookup(nullptr, 42.5f));
}

/* The lookup's rule written out plainly: the first segment holding x. */
float ScanLookup(const SensorCurve &c, float x)
{
    const float *m = c.values;
    uint32_t n = c.count;
    float last = c.start + (float)(n - 1) * c.step;
    // Only the two ends are compared, so a table out of order gets a direction as well.
    bool falling = m[0] > m[n - 1];
    // The clamps come before the scan: a reading equal to an end value is answered here, even if
    // an inner segment holds it too.
    if (falling ? x >= m[0] : x <= m[0])
        return c.start;
    if (falling ? x <= m[n - 1] : x >= m[n - 1])
        return last;
    // The first match wins. In {1, 2, 2, 2, 3} a reading of 2 already ends segment 0, so it
    // answers index 1, the start of the plateau.
    for (uint32_t i = 0; i + 1 < n; i++) {
        float lo = std::min(m[i], m[i + 1]), hi = std::max(m[i], m[i + 1]);
        if (x >= lo && x <= hi) {
            float span = m[i + 1] - m[i];
            // A segment of two equal values has no slope; its start is taken instead of dividing
            // by zero.
            return c.start + (float)i * c.step + c.step * (span == 0.0f ? 0.0f : (x - m[i]) / span);
        }
    }
    // Reached when no segment holds x. In {1, NAN, 3} comparisons with the NaN fail, so 2 finds no
    // segment and gets the last position, -50 + 2 * 10 = -30.
    return last;
}

/* Ordered tables are bisected; what they answer must be what the scan
 * answers, plateaus and exact hits included, and a table out of order is
 * still scanned. */
TEST(SensorCurve, OrderedTablesAnswerAsTheScanDoes)
{
    struct Case { const char *what; std::vector<float> values; uint8_t order; } cases[] = {
        {"rising with plateaus", {1, 2, 2, 2, 3, 5, 5, 8, 13, 13, 21}, SENSOR_CURVE_RISING},
        {"falling with plateaus", {30, 20, 20, 11, 7, 7, 7, 2, 1}, SENSOR_CURVE_FALLING},
        {"not monotonic", {1, 5, 3, 8, 2, 9}, SENSOR_CURVE_UNORDERED},
        {"two values", {4, 20}, SENSOR_CURVE_RISING},
        {"a NaN", {1, NAN, 3}, SENSOR_CURVE_UNORDERED},
    };
    for (Case &c : cases) {
        SensorCurve curve = Table(-50, 10, c.values);
        // The lookup goes by this field, so it must be set before the comparison; without it the
        // bisecting path might not be the one tested.
        curve.order = SensorCurve_Order(curve.values, curve.count);
        EXPECT_EQ(curve.order, c.order) << c.what;
        // Steps of 0.125 are exact in binary, so the sweep hits each whole table value exactly,
        // and it runs past both ends of every table.
        for (float x = -5.0f; x <= 35.0f; x += 0.125f)
            EXPECT_FLOAT_EQ(SensorCurve_Lookup(&curve, x), ScanLookup(curve, x)) << c.what << " at " << x;
    }
}

TEST(SensorCurve, APt1000CurveMatchesTheStandardWithinAHundredthOfADegree)
{
    Curves t;
    /* The published points the formula must give. */
    EXPECT_NEAR(803.063, Pt1000(-50), 5e-4);
    EXPECT_NEAR(1385.055, Pt1000(100), 5e-4);
    std::string values;
    // 21 points, 10 degrees apart, rounded to six decimals by to_string.
    for (int temp = -50; temp <= 150; temp += 10)
        values += (values.empty() ? "" : ", ") + std::to_string(Pt1000(temp));
    json_t *doc = json_loads(("{\"start\": -50, \"step\": 10, \"values\": [" + values + "], \"name\": \"Pt1000\"}").c_str(),
                             0, nullptr);
    ASSERT_EQ(0, SensorCurve_Install("PT1000", doc));
    json_decref(doc);
    const SensorCurve *curve = SensorCurve_GetByName("PT1000");
    ASSERT_NE(nullptr, curve);
    // The document names no measurement, so this is the default.
    EXPECT_STREQ("Ohm", curve->measurement);
    // Steps of 0.7 put most readings between table points, where the straight line departs from
    // the formula. With 10 degree steps that error is about 0.004 degrees, within the 0.01
    // allowed.
    for (double temp = -50; temp <= 150; temp += 0.7) {
        double r = Pt1000(temp);
        EXPECT_NEAR(Pt1000_Inverse(r), SensorCurve_Lookup(curve, (float)r), 0.01) << temp;
    }
    EXPECT_EQ(-50.0f, SensorCurve_Lookup(curve, 700));
    EXPECT_EQ(150.0f, SensorCurve_Lookup(curve, 2000));
}

TEST(SensorCurve, UnsafeNamesAreRefused)
{
    Curves t;
    LogCapture log;
    // The limit is 24 characters, the length a sensor name is cut to in the channel settings.
    std::string longest(24, 'n'), tooLong(25, 'n');
    struct {
        const char *name;
        int safe;
    } cases[] = {{"PT1000", 1}, {longest.c_str(), 1}, {tooLong.c_str(), 0}, {"../x", 0}, {"a/b", 0},
                 {"a\\b", 0},   {".", 0},            {"..", 0},            {"", 0},     {nullptr, 0}};
    for (auto &c : cases)
        EXPECT_EQ(c.safe, SensorCurve_NameIsSafe(c.name)) << (c.name ? c.name : "null");
    // A valid curve, so the refusals below can only come from the name.
    json_t *doc = json_pack("{s:i, s:i, s:[i,i]}", "start", 0, "step", 1, "values", 1, 2);
    EXPECT_EQ(-1, SensorCurve_Install("../x", doc));
    EXPECT_EQ(-1, SensorCurve_Install(nullptr, doc));
    EXPECT_TRUE(log.Has("SensorCurve: SensorCurve_Install: unsafe name '(null)'"));
    EXPECT_EQ(-1, SensorCurve_Delete("a/b"));
    EXPECT_EQ(nullptr, SensorCurve_GetByName("../x"));
    json_decref(doc);
}

TEST(SensorCurve, ParseRefusalsAndTheFailedList)
{
    Curves t;
    LogCapture log;
    // A value that is no number doesn't fail the parse. -2 stands for a missing field or one of
    // the wrong type, -3 for fewer than two values.
    struct {
        const char *text;
        int result;
    } cases[] = {
        {R"({"start": 0, "step": 1, "values": [1, "x", 3]})", 0},
        {R"({"start": 0.5, "step": 1, "values": [1, 2], "measurement": "mA"})", 0},
        {R"({"step": 1, "values": [1, 2]})", -2},
        {R"({"start": "0", "step": 1, "values": [1, 2]})", -2},
        {R"({"start": 0, "step": 1, "values": {}})", -2},
        {R"({"start": 0, "step": 1, "values": [1]})", -3},
    };
    for (auto &c : cases) {
        json_t *doc = json_loads(c.text, 0, nullptr);
        SensorCurve curve = {};
        EXPECT_EQ(c.result, SensorCurve_Parse(doc, "n", &curve)) << c.text;
        // A successful parse leaves the caller owning the values, which come from WAllocator.
        if (c.result == 0)
            WAllocator_Free(curve.values);
        json_decref(doc);
    }
    EXPECT_TRUE(log.Has("SensorCurve: SensorCurve: 'n' has invalid value count 1"));
    EXPECT_TRUE(log.Has("SensorCurve: SensorCurve: 'n' missing/invalid start/step/values"));

    /* A curve that failed to load is not read again until the list clears. */
    t.File("ONE.json", R"({"start": 0, "step": 1, "values": [1]})");
    EXPECT_EQ(nullptr, SensorCurve_GetByName("ONE"));
    t.File("ONE.json", R"({"start": 0, "step": 1, "values": [1, 2]})");
    // The file is good by now, but the earlier failure still answers for it.
    EXPECT_EQ(nullptr, SensorCurve_GetByName("ONE"));
    // Called for its side effect: listing clears the list of failed names, so the next lookup
    // reads the file again.
    json_decref(SensorCurve_ListJSON());
    EXPECT_NE(nullptr, SensorCurve_GetByName("ONE"));

    EXPECT_EQ(nullptr, SensorCurve_GetByName("MISSING"));
}

TEST(SensorCurve, TheRegistryHolds32Curves)
{
    Curves t;
    LogCapture log;
    // One file more than the registry has room for: C0 to C31 fill it and C32 is left over.
    for (int i = 0; i < 33; i++)
        t.File("C" + std::to_string(i) + ".json", R"({"start": 0, "step": 1, "values": [1, 2]})");
    for (int i = 0; i < 32; i++)
        ASSERT_NE(nullptr, SensorCurve_GetByName(("C" + std::to_string(i)).c_str())) << i;
    EXPECT_EQ(nullptr, SensorCurve_GetByName("C32"));
    EXPECT_TRUE(log.Has("SensorCurve: SensorCurve: registry full (32), cannot load 'C32'"));
    // A full registry still answers for the curves it holds.
    EXPECT_NE(nullptr, SensorCurve_GetByName("C5"));
}

TEST(SensorCurve, InstallReplacesALoadedCopyAndDeleteKeepsIt)
{
    Curves t;
    json_t *first = json_pack("{s:i, s:i, s:[f,f]}", "start", 0, "step", 10, "values", 100.0, 200.0);
    json_t *second = json_pack("{s:i, s:i, s:[f,f]}", "start", 0, "step", 10, "values", 100.0, 300.0);
    ASSERT_EQ(0, SensorCurve_Install("PT1000", first));
    const SensorCurve *curve = SensorCurve_GetByName("PT1000");
    ASSERT_NE(nullptr, curve);
    // 150 is half of the way from 100 to 200, so half a step of 10. With the second curve it is a
    // quarter of the way to 300, which gives 2.5.
    EXPECT_EQ(5.0f, SensorCurve_Lookup(curve, 150));
    ASSERT_EQ(0, SensorCurve_Install("PT1000", second));
    EXPECT_EQ(2.5f, SensorCurve_Lookup(SensorCurve_GetByName("PT1000"), 150));
    EXPECT_FALSE(ReadWholeFile("sensors/PT1000.json").empty());
    // No temporary file may remain beside the installed one.
    EXPECT_NE(0, access("sensors/PT1000.json.tmp", F_OK));

    ASSERT_EQ(0, SensorCurve_Delete("PT1000"));
    EXPECT_NE(0, access("sensors/PT1000.json", F_OK));
    // Deleting removes the file but not the loaded copy. The second delete finds no file and
    // returns -2, although the curve can still be looked up.
    EXPECT_NE(nullptr, SensorCurve_GetByName("PT1000"));
    EXPECT_EQ(-2, SensorCurve_Delete("PT1000"));

    json_t *array = json_array();
    EXPECT_EQ(-2, SensorCurve_Install("X", array));
    json_decref(array);
    json_t *bad = json_pack("{s:i}", "start", 0);
    // An object, unlike the array above, but without step and values: it fails in the parse, and
    // nothing may have been written by then.
    EXPECT_EQ(-3, SensorCurve_Install("X", bad));
    EXPECT_NE(0, access("sensors/X.json", F_OK));
    json_decref(first);
    json_decref(second);
    json_decref(bad);
}

TEST(SensorCurve, ListingShowsEveryReadableFile)
{
    Curves t;
    LogCapture log;
    // The folder "sensors" doesn't exist yet; that gives an empty list, not an error.
    json_t *empty = SensorCurve_ListJSON();
    EXPECT_EQ(0u, json_array_size(empty));
    json_decref(empty);
    t.File("PT1000.json", R"({"start": -50, "step": 10, "values": [1, 2], "name": "Pt 1000"})");
    t.File("NI1000LG.json", R"({"start": -50, "step": 10, "values": [1, 2], "measurement": "Voltage"})");
    // The only file here that may log. A file with nothing before ".json" and one with another
    // ending are passed over silently, hence the single log line expected below.
    t.File("broken.json", "{");
    t.File(".json", "{}");
    t.File("notes.txt", "{}");
    json_t *list = SensorCurve_ListJSON();
    char *text = json_dumps(list, JSON_SORT_KEYS | JSON_COMPACT);
    std::string listed = text;
    free(text);
    // Each entry is searched for by itself, as the order in which a folder lists its files isn't
    // fixed. display is the curve's "name", or the file's name when it has none.
    EXPECT_NE(std::string::npos, listed.find(R"({"display":"Pt 1000","measurement":"Ohm","name":"PT1000"})"));
    EXPECT_NE(std::string::npos, listed.find(R"({"display":"NI1000LG","measurement":"Voltage","name":"NI1000LG"})"));
    EXPECT_EQ(2u, json_array_size(list));
    EXPECT_EQ(1, log.CountTag("SensorCurve"));
    json_decref(list);
}

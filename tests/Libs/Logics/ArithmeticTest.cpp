/* The number blocks, each fed by DecimalInput blocks whose outputs the test
 * sets, inside a loaded program; the cases are the blocks' own edge cases. */
#include "LogicTestSupport.h"

#include <math.h>

using namespace logictest;

namespace {

// One row of the table, run as block 3 of its own program. For type 702 "expected" is compared as
// a BOOL, and "flagValue" is read only when "flag" is set.
struct NumberCase {
    int type;
    const char *settings;
    double a, b;                /* NAN: unconnected */
    const char *output;         /* output name */
    double expected;            /* NAN: expect not a number */
    const char *flag;           /* a BOOL output to check, or NULL */
    uint8_t flagValue;
};

} // namespace

/* Two DecimalInput sources (blocks 1 and 2) wired into block 3's
 * "Input1" and "Input2" (or "Input" alone when b is the only one unset). */
static std::string TwoInputProgram(int type, const char *settings, double a, double b, const char *name1,
                                   const char *name2)
{
    // An operand given as NAN gets no wire, so block 3 falls back on its own setting or default
    // for that input.
    std::string wires;
    if (!isnan(a))
        wires += Wire("DEC", name1, "Output", 1);
    // The comma depends on the first wire having been written: with a = NAN and b = 2 the list
    // holds the "Input2" wire alone, and a leading comma would make the JSON invalid.
    if (!isnan(b))
        wires += (wires.empty() ? "" : ", ") + Wire("DEC", name2, "Output", 2);
    // Both sources are created even when unwired, so the block under test keeps id 3 in each case.
    return Program({Block(1, 4), Block(2, 4), Block(3, type, settings, "[" + wires + "]")});
}

TEST_F(LogicTest, NumberBlocksComputeTheirOperations)
{
    // NAN has two meanings in the table: as an operand it leaves the input unconnected, as the
    // expected value it demands a result that is not a number, as infinity times 0 gives. Inside
    // this test the name also hides the uuid helper U().
    const double U = NAN;
    // Worked rows: the remainder takes the sign of the dividend, so -7 and 3 give -1. 0.1 + 0.2 is
    // slightly more than 0.3 in binary, so "If" answers 0. "Factor1" 2 makes the minimum compare 6
    // with 5 and select the second operand; "Factor2" -1 makes the maximum compare 3 with -5 and
    // select the first. "Percent" 25 gives 0.25 * 10 + 0.75 * 20 = 17.5.
    const NumberCase cases[] = {
        /* Math: division and remainder by a zero operand give 0 without error. */
        {701, R"({"Type": 3})", 5, 0, "Output", 0, "Error", 0},
        {701, R"({"Type": 3})", 0, 4, "Output", 0, "Error", 0},
        {701, R"({"Type": 4})", 7, 3, "Output", 1, "Error", 0},
        {701, R"({"Type": 4})", -7, 3, "Output", -1, nullptr, 0},
        {701, R"({"Type": 2})", INFINITY, 0, "Output", U, "Error", 1},
        {701, R"({})", 2, 3, "Output", 5, nullptr, 0},
        {701, R"({"Type": 1})", 2, 3, "Output", -1, nullptr, 0},
        {701, R"({"Type": 5})", -2.5, U, "Output", 2.5, nullptr, 0},
        {701, R"({"Type": 6})", -2.5, U, "Output", -3, nullptr, 0},
        {701, R"({"Type": 7})", 2.1, U, "Output", 3, nullptr, 0},
        {701, R"({"Type": 8})", M_PI / 2, U, "Output", 1, nullptr, 0},
        {701, R"({"Type": 9})", 0, U, "Output", 1, nullptr, 0},
        {701, R"({"Type": 10})", 2, 3, "Output", 0, nullptr, 0},           /* unknown type: unchanged */
        {701, R"({"Input2": 10})", 2, U, "Output", 12, nullptr, 0},        /* the setting stands in */
        {701, R"({"Input1": "2.5", "Type": 2})", U, 2, "Output", 5, nullptr, 0},
        /* If: exact comparisons. */
        {702, R"({})", 0.1 + 0.2, 0.3, "Output", 0, nullptr, 0},
        {702, R"({})", 0.5, 0.5, "Output", 1, nullptr, 0},
        {702, R"({"Type": 1})", 2, 1, "Output", 1, nullptr, 0},
        {702, R"({"Type": 2})", 2, 1, "Output", 0, nullptr, 0},
        {702, R"({"Type": 3})", 1, 1, "Output", 1, nullptr, 0},
        {702, R"({"Type": 4})", 2, 1, "Output", 0, nullptr, 0},
        {702, R"({"Type": 7, "Input1": 1, "Input2": 1})", U, U, "Output", 0, nullptr, 0},
        /* Min and Max: factors weigh the operands; a tie selects the second. */
        {704, R"({"Factor1": 2})", 3, 5, "Output", 5, "Selected", 1},
        {704, R"({})", 3, 5, "Output", 3, "Selected", 0},
        {704, R"({})", 4, 4, "Output", 4, "Selected", 1},
        {705, R"({})", 3, 5, "Output", 5, "Selected", 1},
        {705, R"({"Factor2": -1})", 3, 5, "Output", 3, "Selected", 0},
        {705, R"({"Input2": 9})", 3, U, "Output", 9, "Selected", 1},
        {704, R"({})", U, U, "Output", 1, "Selected", 1},                  /* defaults 1.0 each */
        /* Average: "Percent" weighs "Input1". */
        {711, R"({})", 10, 20, "Output", 15, nullptr, 0},
        {711, R"({"Percent": 25})", 10, 20, "Output", 17.5, nullptr, 0},
        {711, R"({"Percent": 100})", 10, 20, "Output", 10, nullptr, 0},
    };
    for (const NumberCase &c : cases) {
        Logic *logic = Load(TwoInputProgram(c.type, c.settings, c.a, c.b, "Input1", "Input2"));
        ASSERT_NE(logic, nullptr) << c.type << " " << c.settings;
        // The sources are set before the pass, since block 3 reads them through its wires during
        // Logic_Work.
        if (!isnan(c.a))
            *(double *)Output(logic, 1, "DEC", "Output") = c.a;
        if (!isnan(c.b))
            *(double *)Output(logic, 2, "DEC", "Output") = c.b;
        Logic_Work(logic, 1.0, 1);
        std::string what = std::to_string(c.type) + " " + c.settings + " a=" + std::to_string(c.a) +
                           " b=" + std::to_string(c.b);
        // "If" delivers a BOOL, so reading its output as a DEC would not fit; the "output" column
        // is not used for it.
        if (c.type == 702) {
            EXPECT_EQ(Bool(logic, 3), (uint8_t)c.expected) << what;
        } else {
            double *out = (double *)Output(logic, 3, "DEC", c.output);
            ASSERT_NE(out, nullptr);
            // NAN compares unequal even to itself, so a tolerance check could not pass here.
            if (isnan(c.expected)) {
                EXPECT_TRUE(isnan(*out)) << what;
            } else {
                // The tolerance leaves room for rounding, as in the sine and cosine rows.
                EXPECT_NEAR(*out, c.expected, 1e-12) << what;
            }
        }
        if (c.flag) {
            EXPECT_EQ(Bool(logic, 3, c.flag), c.flagValue) << what << " " << c.flag;
        }
        Dispose(logic);
    }
}

TEST_F(LogicTest, SpanAndAnalogScalerMapTheirCurves)
{
    struct CurveCase {
        int type;
        const char *settings;
        double x;
        double output;
        uint8_t error, high, low;       /* AnalogScaler's flags */
    };
    const char *span = R"({"X1": 0, "X2": 10, "Y1": 0, "Y2": 100})";
    // With the clamps off, an x outside the range is expected back unchanged: -3 gives -3 and 12
    // gives 12, not the extrapolated -30 and 120.
    const char *spanOpen = R"({"X1": 0, "X2": 10, "Y1": 0, "Y2": 100, "Y1Clamp": false, "Y2Clamp": false})";
    // With X1 above X2 the expected results are the end values and not the line between them: x =
    // 5 gives 5, where interpolation would give 6, and x = 11 gives 7.
    const char *reversed = R"({"X1": 10, "X2": 0, "Y1": 5, "Y2": 7})";
    // A span of no width must not divide by X2 - X1; x = 3 gives Y1.
    const char *point = R"({"X1": 3, "X2": 3, "Y1": 5, "Y2": 7})";
    const char *curve = R"({"Curve": "0>0;10>100"})";
    // Empty parts are skipped and the points are taken in order of x: 0>10, 10>30, 20>0. So 5
    // gives 20 and 15 gives 15, while 25 holds the last point's 0 and sets "SaturatedHigh", which
    // goes by x and not by the size of the output.
    const char *unsorted = R"({"Curve": ";20>0;;0>10;10>30;"})";
    // Two points at the same x make the whole curve an error, with output 0.
    const char *repeated = R"({"Curve": "0>0;0>5"})";
    // One bad point rejects the whole curve: x = 5 gives 0 with "Error", although the two readable
    // points alone would give 50.
    const char *unreadable = R"({"Curve": "0>0;x>5;10>100"})";
    // The ends belong to the curve: x = 0 and x = 10 set no saturation flag. A missing "Curve" is
    // an error like an unreadable one.
    const CurveCase cases[] = {
        {703, span, 5, 50, 0, 0, 0},      {703, span, 12, 100, 0, 0, 0},    {703, span, -3, 0, 0, 0, 0},
        {703, span, 10, 100, 0, 0, 0},    {703, spanOpen, -3, -3, 0, 0, 0}, {703, spanOpen, 12, 12, 0, 0, 0},
        {703, reversed, 5, 5, 0, 0, 0},   {703, reversed, 11, 7, 0, 0, 0},  {703, point, 3, 5, 0, 0, 0},
        {710, curve, 5, 50, 0, 0, 0},     {710, curve, 12, 100, 0, 1, 0},   {710, curve, -1, 0, 0, 0, 1},
        {710, curve, 0, 0, 0, 0, 0},      {710, curve, 10, 100, 0, 0, 0},
        {710, unsorted, 5, 20, 0, 0, 0},  {710, unsorted, 15, 15, 0, 0, 0}, {710, unsorted, 25, 0, 0, 1, 0},
        {710, repeated, 0, 0, 1, 0, 0},   {710, unreadable, 5, 0, 1, 0, 0},
        {710, R"({})", 5, 0, 1, 0, 0},
    };
    for (const CurveCase &c : cases) {
        Logic *logic = Load(Program({Block(1, 4), Block(3, c.type, c.settings, "[" + Wire("DEC", "Input", "Output", 1) + "]")}));
        ASSERT_NE(logic, nullptr);
        *(double *)Output(logic, 1, "DEC", "Output") = c.x;
        Logic_Work(logic, 1.0, 1);
        std::string what = std::string(c.settings) + " x=" + std::to_string(c.x);
        EXPECT_DOUBLE_EQ(*(double *)Output(logic, 3, "DEC", "Output"), c.output) << what;
        // The span rows carry zeros in the flag columns, which are not checked.
        if (c.type == 710) {
            EXPECT_EQ(Bool(logic, 3, "Error"), c.error) << what;
            EXPECT_EQ(Bool(logic, 3, "SaturatedHigh"), c.high) << what;
            EXPECT_EQ(Bool(logic, 3, "SaturatedLow"), c.low) << what;
        }
        Dispose(logic);
    }
}

TEST_F(LogicTest, ConstantOffersItsTextThreeWays)
{
    struct ConstantCase {
        const char *value;              /* JSON of "Value", NULL none */
        uint8_t boolean;
        double decimal;
        const char *string;
    };
    // The number is read from the start of the text, past leading blanks and up to the first
    // character that does not fit. The boolean needs the whole word in any of the cases shown:
    // "true " with its trailing blank gives 0.
    const ConstantCase cases[] = {
        {"\"12.5abc\"", 0, 12.5, "12.5abc"}, {"\"True\"", 1, 0, "True"}, {"\"TRUE\"", 1, 0, "TRUE"},
        {"\"true \"", 0, 0, "true "},        {"\" -3e2\"", 0, -300, " -3e2"}, {nullptr, 0, 0, ""},
        {"7", 0, 0, ""},                     /* not a text: the default */
    };
    for (const ConstantCase &c : cases) {
        // The value carries its own JSON quotes, which lets the last row pass a bare 7 as a
        // number.
        std::string settings = c.value ? std::string("{\"Value\": ") + c.value + "}" : "{}";
        Logic *logic = Load(Program({Block(1, 708, settings)}));
        ASSERT_NE(logic, nullptr);
        // No pass is run before the checks: the outputs must be filled by the load itself.
        EXPECT_EQ(Bool(logic, 1, "Boolean"), c.boolean) << settings;
        EXPECT_DOUBLE_EQ(*(double *)Output(logic, 1, "DEC", "Decimal"), c.decimal) << settings;
        EXPECT_STREQ(((wString *)Output(logic, 1, "STRING", "String"))->text, c.string) << settings;
        void *slot;
        // 0 means that no such input was found: "Value" is a setting and cannot be wired.
        EXPECT_EQ(LogicBlock_GetInput(Logic_GetBlock(logic, 1), "DEC", "Value", &slot), 0);
        EXPECT_EQ(Logic_GetBlock(logic, 1)->Work, nullptr) << "the engine skips a constant";
        Dispose(logic);
    }
}

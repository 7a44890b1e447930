/*
 * Checks the parser and evaluator of metric expressions: tree shape, refusals with their log
 * lines, size limits, results on missing data, and the set of sources a tree reads. Parse turns a
 * text into a tree using one fixed table of source names, Shape writes that tree as prefix text,
 * and Stats supplies the figures for evaluation. A parsed tree belongs to the test, which has to
 * dispose of it. The last test makes random expressions and has python3 compute them as well, so
 * precedence and rounding are held against an independent result.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Libs/Metrics/MetricsExpression.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

// Positions matter: trees store a source as its index here, so "heat" shows up as 2 and "y" as 5
// in the expected shapes and marks.
const char *const kSources[] = {"a", "b", "heat", "cold", "x", "y"};
const int kSourceCount = 6;

MetricsExpression *Parse(const char *text)
{
    return MetricsExpression_Parse(text, kSources, kSourceCount);
}

/* The tree as prefix text: numbers %g, functions name(source index). */
std::string Shape(const MetricsExpression *e)
{
    // Indexed by the function code, so the order must follow the enum. "avg" has no entry because
    // it parses to the same function as "mean".
    static const char *names[] = {"delta", "last", "first", "mean", "min", "max", "sum", "count"};
    char buffer[64];
    switch (e->kind) {
    case METRICS_NODE_NUMBER:
        snprintf(buffer, sizeof buffer, "%g", (double)e->value);
        return buffer;
    case METRICS_NODE_FUNCTION:
        return std::string(names[e->function]) + "(" + std::to_string(e->source) + ")";
    case METRICS_NODE_OPERATOR:
        return std::string("(") + (char)e->op + " " + Shape(e->left) + " " + Shape(e->right) + ")";
    default:
        return "(neg " + Shape(e->operand) + ")";
    }
}

// The buffer points at the array in the same object, so a Stats must not be copied: the copy's
// buffer would still read the original's figures. All figures start at zero.
struct Stats {
    MetricsSourceStats s[kSourceCount] = {};
    MetricsStatsBuffer buffer = {s, kSourceCount};
};

}  // namespace

TEST(MetricsExpression, OperatorsBindAndAssociateAsInArithmetic)
{
    // "2 - 3 - 4" must group from the left, and a leading minus binds tighter than "*". "1.2.3" is
    // taken as one number whose value ends at the second dot, giving 1.2.
    struct {
        const char *text, *shape;
    } cases[] = {
        {"delta(a) * 1000 / count(a)", "(/ (* delta(0) 1000) count(0))"},
        {"(delta(heat) - delta(cold)) / count(heat)", "(/ (- delta(2) delta(3)) count(2))"},
        {"2 - 3 - 4", "(- (- 2 3) 4)"},
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"-2 * 3", "(* (neg 2) 3)"},
        {"--5", "(neg (neg 5))"},
        {"avg(x)", "mean(4)"},
        {"mean(x)", "mean(4)"},
        {"sum (x)", "sum(4)"},
        {"sum( x )", "sum(4)"},
        {" \t\r\nmax(y)\n ", "max(5)"},
        {"1.2.3", "1.2"},
        {".5", "0.5"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        MetricsExpression *e = Parse(c.text);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.shape, Shape(e));
        MetricsExpression_Dispose(e);
    }
}

TEST(MetricsExpression, RefusedTextsAndTheirLogLines)
{
    std::string longId(64, 'z');
    std::string longIdText = "sum(" + longId + ")";
    const char *longSources[] = {longId.c_str()};
    // The position tells how far the parser got. An unknown function is noticed after its "(", at
    // 4 in "Avg(x)", while an unknown source is noticed after the ")", at 6 in "sum(q)". In "1e5"
    // the number ends before the "e", at 1, as exponents are not read.
    struct {
        const char *text;
        // Where the text ends too early, the character reported is the terminating zero, so the
        // log line stops right after its opening quote.
        std::vector<std::string> lines;
    } cases[] = {
        {"Avg(x)", {"MetricsExpression: MetricsExpression: Unknown function 'Avg'",
                    "MetricsExpression: Parse error in \"Avg(x)\" at position 4"}},
        {"max", {"MetricsExpression: Expected '(' after identifier 'max' at pos 3",
                 "MetricsExpression: Parse error in \"max\" at position 3"}},
        {"max(x) foo", {"MetricsExpression: Parse error in \"max(x) foo\" at position 7"}},
        {"", {"MetricsExpression: MetricsExpression: Unexpected character '", "MetricsExpression: Parse error in \"\" at position 0"}},
        {"sum(x-y)", {"MetricsExpression: Parse error in \"sum(x-y)\" at position 5"}},
        {"sum(q)", {"MetricsExpression: MetricsExpression: Unknown source 'q'",
                    "MetricsExpression: Parse error in \"sum(q)\" at position 6"}},
        {"(1 + 2", {"MetricsExpression: Parse error in \"(1 + 2\" at position 6"}},
        {"1 +", {"MetricsExpression: MetricsExpression: Unexpected character '",
                 "MetricsExpression: Parse error in \"1 +\" at position 3"}},
        {"1e5", {"MetricsExpression: Parse error in \"1e5\" at position 1"}},
        {"sum()", {"MetricsExpression: Parse error in \"sum()\" at position 4"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A new capture for each text, so the exact comparison below sees the lines of this parse
        // and no others.
        LogCapture log;
        EXPECT_EQ(nullptr, Parse(c.text));
        EXPECT_EQ(c.lines, log.Texts());
    }
    /* An id past 63 characters can never be referenced, even when the
     * source table holds it. */
    EXPECT_EQ(nullptr, MetricsExpression_Parse(longIdText.c_str(), longSources, 1));
    EXPECT_EQ(nullptr, MetricsExpression_Parse(nullptr, kSources, kSourceCount));
}

/* Deep nesting is refused rather than recursed into. */
TEST(MetricsExpression, NestingAndSizeAreBounded)
{
    // nested(2, "(", ")") gives "((1))" and nested(2, "-", "") gives "--1".
    auto nested = [](int depth, const char *open, const char *close) {
        std::string text;
        for (int i = 0; i < depth; i++)
            text += open;
        text += "1";
        for (int i = 0; i < depth; i++)
            text += close;
        return text;
    };
    // chain(3) gives "1+1+1", which takes five nodes: three numbers and two operators. In general
    // n terms need 2n - 1 nodes, so half the node limit in terms just fits.
    auto chain = [](int terms) {
        std::string text = "1";
        for (int i = 1; i < terms; i++)
            text += "+1";
        return text;
    };
    struct {
        std::string text;
        bool parses;
    } cases[] = {
        {nested(METRICS_EXPRESSION_MAX_DEPTH, "(", ")"), true},
        {nested(METRICS_EXPRESSION_MAX_DEPTH + 1, "(", ")"), false},
        {nested(100000, "(", ")"), false},
        {nested(METRICS_EXPRESSION_MAX_DEPTH, "-", ""), true},
        {nested(100000, "-", ""), false},
        {chain(METRICS_EXPRESSION_MAX_NODES / 2), true},
        {chain(100000), false},
    };
    for (auto &c : cases) {
        // Traces the length and not the text, which runs to 200001 characters for the deepest
        // parentheses.
        SCOPED_TRACE(c.text.size());
        LogCapture log;
        MetricsExpression *e = Parse(c.text.c_str());
        EXPECT_EQ(c.parses, e != nullptr);
        if (e) {
            Stats stats;
            // A tree at the limit must also survive evaluation, which has to go down through the
            // same nesting.
            EXPECT_TRUE(isfinite(MetricsExpression_Evaluate(e, &stats.buffer)));
        }
        // Also reached with null when the text was refused, which Dispose accepts.
        MetricsExpression_Dispose(e);
    }
}

TEST(MetricsExpression, EvaluationAndItsMissingData)
{
    Stats st;
    st.s[0] = {10.0f, 7.0f, 1.0f, 4.0f, 1.0f, 7.0f, 20.0f, 5, 15, 1, 1, 1, 0};
    st.s[1] = {};   /* no samples */
    // With the figures of a, the longer rows work out as 10 * 1000 / 5 = 2000 and 7 - 1 + 1 * 7 +
    // 4 = 17. A division by zero gives 0. Source b has no samples: its sum and count still count
    // as known zeros, but last, delta and max do not. "last(b) + sum(a)" therefore evaluates to 20
    // while CanEvaluate says 0, so a caller has to ask both.
    struct {
        const char *text;
        float value;
        int canEvaluate;
    } cases[] = {
        {"2 - 3 - 4", -5.0f, 1},
        {"-2 * 3", -6.0f, 1},
        {"--5", 5.0f, 1},
        {"1/0", 0.0f, 1},
        {"1/-0", 0.0f, 1},
        {"delta(a) * 1000 / count(a)", 2000.0f, 1},
        {"last(a) - first(a) + min(a) * max(a) + mean(a)", 17.0f, 1},
        {"sum(b) / count(b)", 0.0f, 1},
        {"last(b) + sum(a)", 20.0f, 0},
        {"delta(b)", 0.0f, 0},
        {"sum(b)", 0.0f, 1},
        {"max(y)", 0.0f, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        MetricsExpression *e = Parse(c.text);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.value, MetricsExpression_Evaluate(e, &st.buffer));
        EXPECT_EQ(c.canEvaluate, MetricsExpression_CanEvaluate(e, &st.buffer));
        MetricsExpression_Dispose(e);
    }
    /* A buffer shorter than the table: the missing source reads 0. */
    MetricsExpression *e = Parse("sum(heat) + 1");
    // "heat" is index 2 and the buffer ends after index 1. Here even sum cannot be evaluated,
    // unlike the sum of a source that is present but empty.
    MetricsStatsBuffer shorter = {st.s, 2};
    EXPECT_EQ(1.0f, MetricsExpression_Evaluate(e, &shorter));
    EXPECT_EQ(0, MetricsExpression_CanEvaluate(e, &shorter));
    // Without a buffer the whole result is 0, not the 1 that the constant alone would give.
    EXPECT_EQ(0.0f, MetricsExpression_Evaluate(e, nullptr));
    EXPECT_EQ(0, MetricsExpression_CanEvaluate(nullptr, &st.buffer));
    MetricsExpression_Dispose(e);
}

TEST(MetricsExpression, CollectSourcesMarksWhatTheTreeReads)
{
    // The sources sit below a division, a subtraction and a minus sign, and "heat" occurs twice,
    // so the walk has to reach all kinds of nodes. The marks expected are 2, 3 and 5.
    MetricsExpression *e = Parse("(delta(heat) - delta(cold)) / count(heat) + -last(y)");
    ASSERT_NE(nullptr, e);
    uint8_t used[kSourceCount] = {};
    MetricsExpression_CollectSources(e, used, kSourceCount);
    const uint8_t expected[kSourceCount] = {0, 0, 1, 1, 0, 1};
    EXPECT_EQ(0, memcmp(expected, used, sizeof used));
    // Indexes 3 and 5 do not fit in three entries and must be skipped instead of written past the
    // end.
    uint8_t few[3] = {};
    MetricsExpression_CollectSources(e, few, 3);
    EXPECT_EQ(1, few[2]);
    MetricsExpression_Dispose(e);
}

/* Random expressions over random figures, evaluated by python3 with
 * numpy.float32 arithmetic: the results must agree bit for bit. */
TEST(MetricsExpression, AgreesBitForBitWithFloat32Arithmetic)
{
    static const char *functions[] = {"delta", "last", "first", "avg", "min", "max", "sum", "count"};
    // The fixed seed repeats the same figures and texts from run to run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(20251026);
    std::uniform_real_distribution<float> figure(-1000.0f, 1000.0f);
    Stats st;
    for (int i = 0; i < kSourceCount; i++) {
        MetricsSourceStats &s = st.s[i];
        // The count is 1 to 100, so dividing by a plain count(...) does not bring in a zero. The
        // figures need not fit each other, since each is read by itself.
        s = {figure(rng), figure(rng), figure(rng), figure(rng), figure(rng), figure(rng), figure(rng),
             (int32_t)(rng() % 100 + 1), 100, 1, 1, 0, 0};
    }
    // A std::function, because a lambda cannot call itself by name. Below depth 3 the pick is
    // limited to a number or a function call, which ends the recursion at depth 4.
    std::function<std::string(int)> generate = [&](int depth) -> std::string {
        int pick = depth > 3 ? (int)(rng() % 2) : (int)(rng() % 6);
        switch (pick) {
        case 0: {
            char number[32];
            // Written with a dot and two decimals, for example "12.07", because the script's
            // pattern for numbers looks for the dot.
            snprintf(number, sizeof number, "%u.%02u", (unsigned)(rng() % 500 + 1), (unsigned)(rng() % 100));
            return number;
        }
        case 1:
            return std::string(functions[rng() % 8]) + "(" + kSources[rng() % kSourceCount] + ")";
        case 2:
            return "-" + generate(depth + 1);
        case 3:
            return "(" + generate(depth + 1) + ")";
        default: {
            const char ops[] = "+-*/";
            // The remainder by 4 picks one of the signs and leaves out the array's terminating
            // zero.
            return generate(depth + 1) + " " + ops[rng() % 4] + " " + generate(depth + 1);
        }
        }
    };

    std::ostringstream py;
    py << "import numpy as np, re, sys, struct\n"
          "np.seterr(all='ignore')\n"
          "F = np.float32\n"
          "S = {}\n";
    for (int i = 0; i < kSourceCount; i++) {
        const MetricsSourceStats &s = st.s[i];
        char line[512];
        // Nine significant digits are enough to bring a float back exactly, so both sides start
        // from the same bits.
        snprintf(line, sizeof line,
                 "S['%s'] = {'delta': F(%.9g), 'last': F(%.9g), 'first': F(%.9g), 'avg': F(%.9g), 'min': F(%.9g), "
                 "'max': F(%.9g), 'sum': F(%.9g), 'count': F(%d)}\n",
                 kSources[i], (double)s.delta, (double)s.last, (double)s.first, (double)s.mean, (double)s.min,
                 (double)s.max, (double)s.sum, s.count);
        py << line;
    }
    // Rewrites a text into Python: "avg(heat) * 2.50" becomes "S['heat']['avg'] *
    // F(float('2.50'))". Wrapping each number in F keeps the arithmetic in 32 bits. The quotes
    // around the digits keep the second pattern from taking float(...) for a function call.
    py << "def lit(m): return \"F(float('%s'))\" % m.group(0)\n"
          "def fn(m): return \"S['%s']['%s']\" % (m.group(2), m.group(1))\n"
          "for text in sys.stdin.read().splitlines():\n"
          "    e = re.sub(r'(?<![A-Za-z_])[0-9]+\\.[0-9]+', lit, text)\n"
          "    e = re.sub(r'([a-z]+)\\(([a-z]+)\\)', fn, e)\n"
          "    v = F(eval(e))\n"
          "    print(struct.unpack('<I', struct.pack('<f', v))[0])\n";

    std::vector<std::string> texts;
    // Counts accepted texts, so those dropped below are replaced until there are 300.
    while (texts.size() < 300) {
        std::string text = generate(0);
        MetricsExpression *e = Parse(text.c_str());
        ASSERT_NE(nullptr, e) << text;
        /* No zero divisors: division by zero is 0 here and inf or nan there. */
        bool zeroDivisor = false;
        // Looks at all divisions, not just the outermost: a zero divisor deep inside is turned
        // into 0 here and may leave a finite result that Python does not share.
        std::function<void(const MetricsExpression *)> walk = [&](const MetricsExpression *n) {
            if (n->kind == METRICS_NODE_OPERATOR) {
                if (n->op == '/' && MetricsExpression_Evaluate(n->right, &st.buffer) == 0.0f)
                    zeroDivisor = true;
                walk(n->left);
                walk(n->right);
            } else if (n->kind == METRICS_NODE_NEGATE) {
                walk(n->operand);
            }
        };
        walk(e);
        float v = MetricsExpression_Evaluate(e, &st.buffer);
        MetricsExpression_Dispose(e);
        if (!zeroDivisor && isfinite(v))
            texts.push_back(text);
    }

    TempDir dir;
    WriteWholeFile(dir.File("oracle.py"), py.str());
    std::string input;
    // One text per line, and the script prints one number per line in the same order, which is how
    // results are matched to texts below.
    for (auto &t : texts)
        input += t + "\n";
    WriteWholeFile(dir.File("texts"), input);
    int status = -1;
    // Needs python3 with numpy at this path. If the command fails, the assertion shows its output.
    std::string out = RunCommand("/usr/bin/python3 " + dir.File("oracle.py") + " < " + dir.File("texts"), &status);
    ASSERT_EQ(0, status) << out;
    std::istringstream lines(out);
    for (const std::string &text : texts) {
        uint32_t bits = 0;
        ASSERT_TRUE(lines >> bits) << text;
        MetricsExpression *e = Parse(text.c_str());
        float v = MetricsExpression_Evaluate(e, &st.buffer);
        MetricsExpression_Dispose(e);
        uint32_t ours;
        // Compares the bit pattern and not the value, so 0 and -0 count as different.
        memcpy(&ours, &v, sizeof ours);
        EXPECT_EQ(bits, ours) << text;
    }
}

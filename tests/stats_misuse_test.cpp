// Every refused argument of the statistics library: exactly one line on
// standard error, nothing on standard output, exit status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "stats/DRV_gammadist.h"
#include "stats/DRV_general.h"
#include "stats/DRV_normdist.h"
#include "support/test_support.h"

namespace {

struct ChildResult {
    int status = -1;
    std::string out, err;
};

// Runs fn in a child process with standard output and error sent to files.
ChildResult RunInChild(const std::function<void()>& fn)
{
    tamsel_test::TempDir dir;
    std::string outPath = dir.file("out"), errPath = dir.file("err");
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        fn();
        fflush(stdout);
        _exit(99); // returned instead of ending the process
    }
    ChildResult r;
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    r.out = tamsel_test::ReadFile(outPath);
    r.err = tamsel_test::ReadFile(errPath);
    return r;
}

std::string RegexEscape(const std::string& s)
{
    std::string r;
    for (char c : s) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            r += '\\';
        r += c;
    }
    return r;
}

volatile double sink;

struct Misuse {
    const char* what;
    std::function<void()> call;
    const char* message;
};

std::vector<Misuse> Cases()
{
    return {
        {"gammaln(-1)", [] { sink = gammaln(-1); },
         "Error:Dravnik:gammaln: negative argument\n"},
        {"gammaln(-inf)", [] { sink = gammaln(-INFINITY); },
         "Error:Dravnik:gammaln: negative argument\n"},
        {"psi(-1)", [] { sink = psi(-1); }, "Error:Dravnik:psi: negative argument\n"},
        {"psi(0)", [] { sink = psi(0); }, "Error:Dravnik:psi: zero argument\n"},
        {"psi(-0)", [] { sink = psi(-0.0); }, "Error:Dravnik:psi: zero argument\n"},
        {"gammainc(1,-1)", [] { double P, d; gammainc(1, -1, P, d); sink = P; },
         "Error:Dravnik:gammainc: negative argument\n"},
        {"gammapdf(1,0,1)", [] { sink = gammapdf(1, 0, 1); },
         "Error:Dravnik:gammapdf: shape parameter must be positive\n"},
        {"gammapdf(1,0,0)", [] { sink = gammapdf(1, 0, 0); },
         "Error:Dravnik:gammapdf: shape parameter must be positive\n"},
        {"gammapdf(1,1,0)", [] { sink = gammapdf(1, 1, 0); },
         "Error:Dravnik:gammapdf: scale parameter must be positive\n"},
        {"gammapdf(1,1,-2)", [] { sink = gammapdf(1, 1, -2); },
         "Error:Dravnik:gammapdf: scale parameter must be positive\n"},
        {"gammacdf(1,-1,1)", [] { sink = gammacdf(1, -1, 1); },
         "Error:Dravnik:gammacdf: shape parameter must be positive\n"},
        {"gammacdf(1,0,0)", [] { sink = gammacdf(1, 0, 0); },
         "Error:Dravnik:gammacdf: shape parameter must be positive\n"},
        {"gammacdf(1,1,0)", [] { sink = gammacdf(1, 1, 0); },
         "Error:Dravnik:gammacdf: scale parameter must be positive\n"},
        {"gammainv(1,1,1)", [] { sink = gammainv(1, 1, 1); },
         "Error:Dravnik:gammainv: percentile must be in [0,1)\n"},
        {"gammainv(-0.1,1,1)", [] { sink = gammainv(-0.1, 1, 1); },
         "Error:Dravnik:gammainv: percentile must be in [0,1)\n"},
        // More than 500 Newton steps (the start lies far above a quantile
        // of a tiny shape that moves by about a factor of 10 per step).
        {"gammainv(0.9999999,1e-8,1)", [] { sink = gammainv(0.9999999, 1e-8, 1); },
         "Error:Dravnik:gammainv: too many iterations\n"},
        // Shape 0 below the median: the start is 0 and the first step's
        // gammacdf refuses the shape.
        {"gammainv(0.125,0,inf)", [] { sink = gammainv(0.125, 0, INFINITY); },
         "Error:Dravnik:gammacdf: shape parameter must be positive\n"},
        {"erfcinv(0)", [] { sink = erfcinv(0); },
         "Error:Dravnik:erfcinv: argument must be in (0,2)\n"},
        {"erfcinv(2)", [] { sink = erfcinv(2); },
         "Error:Dravnik:erfcinv: argument must be in (0,2)\n"},
        {"erfcinv(-1)", [] { sink = erfcinv(-1); },
         "Error:Dravnik:erfcinv: argument must be in (0,2)\n"},
        {"dln({0,1})", [] { const double v[2] = {0, 1}; sink = dln(v); },
         "Error:Dravnik:dln: cannot compute derivative when x == 0\n"},
        {"dln({-0,1})", [] { const double v[2] = {-0.0, 1}; sink = dln(v); },
         "Error:Dravnik:dln: cannot compute derivative when x == 0\n"},
    };
}

TEST(StatsMisuseDeathTest, ExitStatusAndMessage)
{
    for (const Misuse& m : Cases()) {
        EXPECT_EXIT(m.call(), ::testing::ExitedWithCode(1),
                    "^" + RegexEscape(m.message) + "$")
            << m.what;
    }
}

TEST(StatsMisuseDeathTest, ExactBytesAndEmptyStdout)
{
    for (const Misuse& m : Cases()) {
        ChildResult r = RunInChild(m.call);
        EXPECT_EQ(r.status, 1) << m.what;
        EXPECT_EQ(r.err, m.message) << m.what;
        EXPECT_EQ(r.out, "") << m.what;
    }
}

// Output that the run wrote before the refusal is flushed by the exit.
TEST(StatsMisuseDeathTest, EarlierOutputIsFlushed)
{
    ChildResult r = RunInChild([] {
        printf("before");
        sink = psi(0);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "before");
    EXPECT_EQ(r.err, "Error:Dravnik:psi: zero argument\n");
}

// Arguments at the bounds and NaN pass the tests.
TEST(StatsMisuse, BoundsAndNaNPass)
{
    const double nan = NAN;
    EXPECT_EQ(gammaln(0), INFINITY);
    EXPECT_TRUE(std::isnan(gammaln(nan)));
    EXPECT_TRUE(std::isnan(psi(nan)));
    EXPECT_EQ(gammainv(0, 3, 2), 0);
    EXPECT_TRUE(std::isnan(gammainv(nan, 2, 1)));
    EXPECT_TRUE(std::isnan(erfcinv(nan)));
    const double v[2] = {nan, 1};
    EXPECT_TRUE(std::isnan(dln(v)));
    double P = 7, d = 8;
    gammainc(nan, 1, P, d); // a NaN limit leaves the outputs alone
    EXPECT_EQ(P, 7);
    EXPECT_EQ(d, 8);
    // A shape of 0 at or above the median gives NaN without a message.
    EXPECT_TRUE(std::isnan(gammainv(0.5, 0, INFINITY)));
    EXPECT_TRUE(std::isnan(gammainv(0.875, 0, INFINITY)));
}

} // namespace

// The SDK's libm against the host's, over the table of math_cases.h: one
// run of a guest program prints every result, and each function's
// results must be within its bound of the host's (NaN where the host
// gives NaN, the same signed zeros and infinities, exactly the same bits
// where the bound is 0).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>

#include "case_name.h"
#include "runtime_support.h"
#include "sdk_program.h"

#include "guest/math_cases.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

struct MathFunction {
    const char *name;
    int arity;
    int ulps;
    double (*one)(double);
    double (*two)(double, double);
};

void PrintTo(const MathFunction &f, std::ostream *os) { *os << f.name; }

#define HOST_FUNCTION(name, arity, ulps) HOST_FUNCTION_##arity(name, ulps)
#define HOST_FUNCTION_1(name, ulps) {#name, 1, ulps, [](double x) { return ::name(x); }, nullptr},
#define HOST_FUNCTION_2(name, ulps) \
    {#name, 2, ulps, nullptr, [](double x, double y) { return ::name(x, y); }},
const MathFunction functions[] = {MATH_FUNCTIONS(HOST_FUNCTION)};

double from_bits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint64_t to_bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Distance in units in the last place between two finite numbers of the
// same sign.
uint64_t ulps_apart(double a, double b) {
    uint64_t x = to_bits(a) & ~(1ULL << 63), y = to_bits(b) & ~(1ULL << 63);
    return x > y ? x - y : y - x;
}

// fmax and fmin may give either zero when the arguments are zeros of
// both signs.
bool zero_sign_open(const std::string &name) { return name == "fmax" || name == "fmin"; }

// Empty when the machine's result agrees with the host's within ulps.
std::string disagreement(double machine, double host, int ulps, bool any_zero) {
    bool agree;
    if (any_zero && machine == 0 && host == 0) {
        agree = true;
    } else if (std::isnan(host) || std::isnan(machine)) {
        agree = std::isnan(host) && std::isnan(machine);
    } else if (ulps == 0 || host == 0 || machine == 0 || std::isinf(host) || std::isinf(machine)) {
        agree = to_bits(machine) == to_bits(host);
    } else {
        agree = std::signbit(machine) == std::signbit(host) &&
                ulps_apart(machine, host) <= uint64_t(ulps);
    }
    if (agree) return "";
    std::ostringstream text;
    text.precision(17);
    text << machine << " in the machine, " << host << " on the host";
    if (!std::isnan(host) && !std::isnan(machine) && std::signbit(machine) == std::signbit(host))
        text << " (" << ulps_apart(machine, host) << " ulps apart, " << ulps << " allowed)";
    return text.str();
}

// The guest's lines by function name, from one run of the table.
std::map<std::string, std::vector<std::vector<uint64_t>>> machine_results;
std::string run_problem;

class LibmTable : public testing::TestWithParam<MathFunction> {
protected:
    static void SetUpTestSuite() {
        static SdkProgram program;
        fs::path guest = source_path() / "tests/sdk/guest";
        if (!program.build("d7e-cc", "math_table", {guest / "math_table.c"},
                           "-I" + guest.string())) {
            run_problem = program.complaints;
            return;
        }
        MachineRun run = program.run("math_table");
        if (exit_status(run) != 0) run_problem = run.err;
        std::istringstream lines(run.out);
        std::string name;
        while (lines >> name) {
            const MathFunction *f = nullptr;
            for (const MathFunction &candidate : functions)
                if (name == candidate.name) f = &candidate;
            if (f == nullptr) break;
            std::vector<uint64_t> fields(size_t(f->arity + 1));
            for (uint64_t &field : fields) lines >> std::hex >> field >> std::dec;
            machine_results[name].push_back(fields);
        }
    }
};

TEST_P(LibmTable, AgreesWithTheHostWithinItsBound) {
    ASSERT_EQ(run_problem, "");
    const MathFunction &f = GetParam();
    const auto &results = machine_results[f.name];
    size_t expected = f.arity == 1 ? MATH_COUNT(math_arguments)
                                   : MATH_COUNT(math_arguments) * MATH_COUNT(math_second_arguments);
    ASSERT_EQ(results.size(), expected) << "results printed for " << f.name;
    for (const std::vector<uint64_t> &r : results) {
        double x = from_bits(r[0]);
        double host = f.arity == 1 ? f.one(x) : f.two(x, from_bits(r[1]));
        double machine = from_bits(r.back());
        std::ostringstream call;
        call.precision(17);
        call << f.name << "(" << x;
        if (f.arity == 2) call << ", " << from_bits(r[1]);
        call << ")";
        EXPECT_EQ(disagreement(machine, host, f.ulps, zero_sign_open(f.name)), "") << call.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, LibmTable, testing::ValuesIn(functions),
                         [](const auto &info) { return case_name(info.param.name); });

}  // namespace
}  // namespace d7e::test

// The statistics library's unit objects: 32-bit relocatable ELF files that
// define the library's functions, and the programs' one erfc.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

using tamsel_test::FileExists;
using tamsel_test::RunProgram;

namespace {

struct Symbol {
    std::string address;
    char type = 0;
};

// name -> symbol, from `nm` of a file (undefined symbols have no address).
std::multimap<std::string, Symbol> Symbols(const std::string& path)
{
    auto r = RunProgram({"/usr/bin/nm", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::multimap<std::string, Symbol> syms;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> parts;
        std::string p;
        while (ls >> p)
            parts.push_back(p);
        Symbol s;
        if (parts.size() == 3) {
            s.address = parts[0];
            s.type = parts[1][0];
            syms.emplace(parts[2], s);
        } else if (parts.size() == 2) {
            s.type = parts[0][0];
            syms.emplace(parts[1], s);
        }
    }
    return syms;
}

TEST(UnitsStats, RelocatableElf32DefiningTheFunctions)
{
    if (!TAMSEL_HAVE_32)
        GTEST_SKIP() << "32-bit build disabled";
    const std::map<std::string, std::vector<std::string>> expected = {
        {"unit-gamma", {"_Z7gammalnd", "_Z3psid", "_Z8gammaincddRdS_", "_Z8gammapdfddd",
                        "_Z8gammacdfddd", "_Z8gammainvddd", "_Z8gammarnddd"}},
        {"unit-normal", {"_Z7erfcoredt", "erfc", "_Z7erfcinvd"}},
        {"unit-general", {"_Z3fixd", "_Z3dlnPKd"}},
        {"unit-utils", {"_Z4sexpd"}},
    };
    for (const auto& unit : expected) {
        std::string path = std::string(TAMSEL_UNITS_DIR) + "/" + unit.first + ".o";
        ASSERT_TRUE(FileExists(path)) << path;
        auto f = RunProgram({"/usr/bin/file", "-b", path});
        EXPECT_EQ(f.status, 0);
        EXPECT_EQ(f.out.rfind("ELF 32-bit LSB relocatable, Intel 80386", 0), 0u) << f.out;
        auto syms = Symbols(path);
        for (const std::string& name : unit.second) {
            auto it = syms.find(name);
            ASSERT_NE(it, syms.end()) << unit.first << " lacks " << name;
            EXPECT_EQ(it->second.type, 'T') << unit.first << " " << name;
        }
        // Nothing that needs the C++ runtime's guards or unwinder.
        for (const char* rt : {"__cxa_guard_acquire", "_Unwind_Resume", "__gxx_personality_v0"})
            EXPECT_EQ(syms.count(rt), 0u) << unit.first << " needs " << rt;
    }
    // The cross-unit calls are left for the other units to satisfy.
    auto gamma = Symbols(std::string(TAMSEL_UNITS_DIR) + "/unit-gamma.o");
    EXPECT_EQ(gamma.find("_Z7erfcinvd")->second.type, 'U');
    EXPECT_EQ(gamma.find("_Z3fixd")->second.type, 'U');
    EXPECT_EQ(gamma.find("rand")->second.type, 'U');
}

// In every statically linked program that carries erfc, the symbol is the
// library's own: no alias of the C library's erfc shares its address.
TEST(UnitsStats, ProgramsCarryTheLibrarysErfc)
{
    std::vector<std::string> programs = {"tamsel", "tamsel-unseeded"};
    if (TAMSEL_HAVE_32) {
        programs.push_back("tamsel-i386");
        programs.push_back("tamsel-i386-unseeded");
    }
    for (const std::string& p : programs) {
        std::string path = std::string(TAMSEL_BIN_DIR) + "/" + p;
        if (!FileExists(path))
            continue;
        auto syms = Symbols(path);
        if (syms.count("_Z7erfcinvd") == 0)
            continue; // the program does not use the error functions
        ASSERT_EQ(syms.count("erfc"), 1u) << p;
        const Symbol& ours = syms.find("erfc")->second;
        EXPECT_EQ(ours.type, 'T') << p;
        for (const char* alias : {"__erfc", "erfcf64", "erfcf32x", "__erfc_sse2", "__erfc_fma"}) {
            auto range = syms.equal_range(alias);
            for (auto it = range.first; it != range.second; ++it)
                EXPECT_NE(it->second.address, ours.address) << p << " " << alias;
        }
    }
}

} // namespace

// SPDX-License-Identifier: MIT
// File names quoted for messages must paste back into a shell as the same bytes. Random
// names (fixed seed, no NUL) and every single byte go through quote_file_name, and a
// shell's printf has to give the original bytes back. The system's /bin/sh here has no
// $'...' parts, so names whose quoted form needs one are checked with /bin/bash, which
// follows the newer shell rules; every other name is checked with both.
#include "quote.hpp"

#include "process.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace basalt_test;

namespace
{

std::string shown(const std::string &bytes)
{
    std::string r;
    for (unsigned char c : bytes) {
        char esc[8];
        snprintf(esc, sizeof esc, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
        r += esc;
    }
    return r;
}

// The bytes that shells and quoting treat specially, drawn more often than others.
const std::string special = " \t\n'\"$`\\!#~&;|<>()*?[]^{}=%:,-./@\x01\x7f\x80\xc3\xa9\xe2\x80\x99\xff";

std::vector<std::string> random_names(unsigned seed, size_t count)
{
    std::mt19937 gen(seed);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        const size_t length = gen() % 24;
        for (size_t j = 0; j < length; ++j) {
            if (gen() % 3 == 0)
                name += special[gen() % special.size()];
            else
                name += static_cast<char>(1 + gen() % 255);
        }
        names.push_back(name);
    }
    return names;
}

/// What `printf %s QUOTED` prints in shell.
run_result shell_printf(const char *shell, const std::string &quoted)
{
    run_options o;
    o.program = shell;
    o.args = {"-c", "printf %s " + quoted};
    return run(o);
}

void expect_round_trip(const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        const std::string quoted = quote_file_name(name.c_str());
        std::vector<const char *> shells{"/bin/bash"};
        if (quoted.find("$'") == std::string::npos)
            shells.push_back("/bin/sh");
        for (const char *shell : shells) {
            const run_result r = shell_printf(shell, quoted);
            EXPECT_TRUE(r.status == 0 && r.out == name && r.err.empty())
                << shell << ": name [" << shown(name) << "] quoted as [" << shown(quoted) << "] gave [" << shown(r.out)
                << "], status " << r.status << ", err " << r.err;
        }
    }
}

class quote_round_trip : public testing::Test
{
  protected:
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

} // namespace

TEST_F(quote_round_trip, random_names_in_the_c_locale)
{
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    expect_round_trip(random_names(20261220, 300));
}

TEST_F(quote_round_trip, random_names_in_a_utf8_locale)
{
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    expect_round_trip(random_names(4242, 300));
}

TEST_F(quote_round_trip, every_single_byte)
{
    std::vector<std::string> names;
    for (int c = 1; c < 256; ++c)
        names.push_back(std::string(1, static_cast<char>(c)) + "x");
    for (const char *locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(setlocale(LC_ALL, locale), nullptr);
        expect_round_trip(names);
    }
}

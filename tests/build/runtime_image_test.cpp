// SPDX-License-Identifier: MIT
// Neither program carries the C++ runtime's exception machinery: nothing in them throws,
// and the unwinder, the terminate handler and the demangler it brings would only add to
// the image every run maps (about 200 KB for install). A guarded local static or a
// standard string's error path is enough to pull it in, so the symbol tables are checked.
#include "process.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace basalt_test;

TEST(runtime_image, no_exception_machinery_is_linked_in)
{
#ifdef BASALT_SANITIZED
    GTEST_SKIP() << "a sanitized build loads the C++ runtime as a shared library";
#endif
    for (const std::string &program : {test_program(), install_program()}) {
        run_options o;
        o.program = "/usr/bin/nm";
        o.args = {"--defined-only", program};
        const run_result r = run(o);
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        int symbols = 0;
        for (std::string line; std::getline(lines, line); ++symbols) {
            const std::string name = line.substr(line.rfind(' ') + 1);
            for (const char *unwanted : {"__cxa_throw", "__cxa_demangle", "__gxx_personality_v0"})
                EXPECT_NE(name, unwanted) << program;
#ifdef BASALT_STATIC_TEST
            // A statically linked C library brings the unwinder for thread cancellation.
            if (program == test_program())
                continue;
#endif
            EXPECT_NE(name, "_Unwind_RaiseException") << program;
        }
        EXPECT_GT(symbols, 20) << program << ": no symbol table to check";
    }
}

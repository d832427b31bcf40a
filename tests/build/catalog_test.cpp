// SPDX-License-Identifier: MIT
// Messages and quotation marks come from the message catalogue of the user's locale.
// The test catalogue is laid over the catalogue directory for the child only, so the
// system's own catalogues stay untouched.
#include "process.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

using namespace basalt_test;

TEST(catalog, translated_message_and_quotation_marks)
{
    REQUIRE_ROOT(); // the catalogue is shown through a private mount
    REQUIRE_CATALOGUES();
    scratch_dir dir;
    compile_catalog(dir.path(), "de",
                    "msgid \"%s: binary operator expected\"\n"
                    "msgstr \"%s: zweistelliger Operator erwartet\"\n\n"
                    "msgid \"`\"\nmsgstr \"\xE2\x80\x9E\"\n\n"
                    "msgid \"'\"\nmsgstr \"\xE2\x80\x9C\"\n");
    run_options o;
    o.program = test_program();
    o.args = {"a", "b", "c"};
    o.set_env("LC_ALL", "de_DE.UTF-8");
    o.catalog_dir = dir.path();
    run_result r = run(o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: \xE2\x80\x9E"
                     "b\xE2\x80\x9C: zweistelliger Operator erwartet\n");

    // Without the catalogue the same locale falls back to the character set's marks.
    o.catalog_dir.clear();
    r = run(o);
    EXPECT_EQ(r.err, "test: \xE2\x80\x98"
                     "b\xE2\x80\x99: binary operator expected\n");
}

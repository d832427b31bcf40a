// SPDX-License-Identifier: MIT
// Mode specifications as install uses them: compiled once, applied to mode 0 with a
// zero mask, as a file and as a directory (whose mask says which bits were determined).
#include "modespec.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

struct mode_case {
    const char *text;
    bool valid;
    mode_t file_mode;
    mode_t directory_mode;
    mode_t directory_mask;
};

TEST(modespec, install_applies_each_text_to_file_and_directory)
{
    const mode_case cases[] = {
        // Octal: short numbers leave a directory's set-ID bits alone unless they set them.
        {"755", true, 0755, 0755, 01777},
        {"0755", true, 0755, 0755, 01777},
        {"00755", true, 0755, 0755, 07777},
        {"2755", true, 02755, 02755, 03777},
        {"4755", true, 04755, 04755, 05777},
        {"7777", true, 07777, 07777, 07777},
        {"07777", true, 07777, 07777, 07777},
        {"0", true, 0, 0, 01777},
        {"000000", true, 0, 0, 07777},
        {"10000", false, 0, 0, 0},
        {"0888", false, 0, 0, 0},
        {"75x", false, 0, 0, 0},
        {"8", false, 0, 0, 0},
        // Symbolic.
        {"u=rwx,go=rx", true, 0755, 0755, 01777},
        {"u=rwx,g=rx,o=", true, 0750, 0750, 01777},
        {"a=rwx,g-w", true, 0757, 0757, 01777},
        {"+w", true, 0222, 0222, 0222},
        {"=r", true, 0444, 0444, 01777},
        {"ug=rw", true, 0660, 0660, 0770},
        {"a-w", true, 0, 0, 0222},
        {"a=", true, 0, 0, 01777},
        {"u+", true, 0, 0, 0},
        // X: execute only where some execute bit is already set, or for a directory.
        {"a=rX", true, 0444, 0555, 01777},
        {"a+X", true, 0, 0111, 0111},
        {"u=x,a+X", true, 0111, 0111, 0711},
        // Set-ID and sticky bits; a directory keeps the set-ID bits a step does not name.
        {"u+s", true, 04000, 04000, 04000},
        {"g+s", true, 02000, 02000, 02000},
        {"+s", true, 06000, 06000, 06000},
        {"o+t", true, 01000, 01000, 01000},
        {"+t", true, 01000, 01000, 01000},
        {"a=rwxs", true, 06777, 06777, 07777},
        // Copying a class reads the mode built so far and spreads its permissions.
        {"u=rwx,g=u", true, 0770, 0770, 0770},
        {"u+x,g=u,o=g", true, 0111, 0111, 01177},
        {"u=rw,go=u-w", true, 0644, 0644, 01777},
        {"u=g+", true, 0, 0, 0700},
        // Several actions in one clause.
        {"u=r+w-x", true, 0600, 0600, 0700},
        // Octal after an operator: only without who-letters, and it ends the clause.
        {"=755", true, 0755, 0755, 07777},
        {"+755", true, 0755, 0755, 0755},
        {"=75,u+r", true, 0475, 0475, 07777},
        {"u=755", false, 0, 0, 0},
        {"=755x", false, 0, 0, 0},
        {"=75u", false, 0, 0, 0},
        {"=10000", false, 0, 0, 0},
        // Malformed clauses.
        {"u", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"u+r,", false, 0, 0, 0},
        {"u+r,,g+w", false, 0, 0, 0},
        {",u+r", false, 0, 0, 0},
        {"x", false, 0, 0, 0},
        {"u=rwxq", false, 0, 0, 0},
        {"u=uu", false, 0, 0, 0},
        {"u=rw g=r", false, 0, 0, 0},
    };
    for (const mode_case &c : cases) {
        mode_step *steps = compile_mode_spec(c.text);
        EXPECT_EQ(steps != nullptr, c.valid) << '"' << c.text << '"';
        if (steps == nullptr)
            continue;
        mode_t mask = 0123;
        EXPECT_EQ(apply_mode_spec(0, false, 0, steps, nullptr), c.file_mode) << c.text;
        EXPECT_EQ(apply_mode_spec(0, true, 0, steps, &mask), c.directory_mode) << c.text;
        EXPECT_EQ(mask, c.directory_mask) << c.text;
        free(steps);
    }
}

// install always starts from 0 with a zero mask; the general rules still hold for
// other starting modes and masks.
TEST(modespec, starting_mode_and_umask)
{
    struct row {
        const char *text;
        mode_t old_mode;
        bool is_directory;
        mode_t umask_value;
        mode_t expected;
    };
    const row rows[] = {
        {"+w", 0, false, 022, 0200},      // no who-letters: the mask limits the bits
        {"u+w", 0, false, 0222, 0200},    // who-letters: the mask does not apply
        {"=rwx", 0777, false, 027, 0750}, // '=' without who-letters clears everything else
        {"g=u", 0640, false, 0, 0660},    {"755", 02700, true, 0, 02755},  // a directory's set-group-ID bit survives
        {"00755", 02700, true, 0, 0755},                                   // unless five digits name it
        {"755", 02700, false, 0, 0755},                                    // files get exactly the number
        {"a+X", 0644, false, 0, 0644},                                     // no execute bit to extend
        {"a+X", 0744, false, 0, 0755},    {"o-t", 0101777, true, 0, 0777}, // only the twelve mode bits come back
    };
    for (const row &r : rows) {
        mode_step *steps = compile_mode_spec(r.text);
        ASSERT_NE(steps, nullptr) << r.text;
        EXPECT_EQ(apply_mode_spec(r.old_mode, r.is_directory, r.umask_value, steps, nullptr), r.expected)
            << r.text << " on " << std::oct << r.old_mode;
        free(steps);
    }
}

// The list is one block: one entry more than the operators of a symbolic text.
TEST(modespec, compiled_list_ends_after_the_last_action)
{
    mode_step *steps = compile_mode_spec("u+r-w,g=u");
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps[0].op, '+');
    EXPECT_EQ(steps[0].who, 04700u);
    EXPECT_EQ(steps[0].mentioned, 0400u);
    EXPECT_EQ(steps[1].op, '-');
    EXPECT_EQ(steps[2].kind, STEP_COPY);
    EXPECT_EQ(steps[2].value, 0700u);
    EXPECT_EQ(steps[3].kind, STEP_END);
    free(steps);
}

} // namespace

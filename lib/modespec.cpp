// SPDX-License-Identifier: MIT
// Mode specifications: compiling the text once, applying the steps to a mode.
#include "modespec.hpp"

#include "alloc.hpp"

#include <cstdlib>

namespace
{

// Turns a chmod-style text into an array of steps and later replays that array over a mode value.
// Plain numbers and symbolic clauses are parsed separately but yield the same step form, so one
// replay loop serves both. Each step works on the result of the one before it, so their order
// matters. The array, closed by its end entry, is the only link between parsing and replay.
constexpr mode_t set_id_bits = 06000;
constexpr mode_t all_mode_bits = 07777;
constexpr mode_t read_bits = 0444;
constexpr mode_t write_bits = 0222;
constexpr mode_t execute_bits = 0111;

bool is_octal_digit(char c)
{
    return '0' <= c && c <= '7';
}

// Reads octal digits at *p, advancing it. False when the value exceeds 07777.
bool read_octal(const char **p, mode_t *value, int *digits)
{
    mode_t number = 0;
    int count = 0;
    for (; is_octal_digit(**p); ++*p, ++count) {
        number = number * 8 + static_cast<mode_t>(**p - '0');
        // Checking after every digit keeps the number far from overflow, however long the text is.
        if (number > all_mode_bits)
            return false;
    }
    *value = number;
    *digits = count;
    return true;
}

// Leading zeros count as digits, which is how 755 and 00755 differ: on a directory with mode 02755
// the first leaves 02755, the second gives 0755.
mode_step *compile_octal(const char *text)
{
    mode_t value;
    int digits;
    if (!read_octal(&text, &value, &digits) || *text != '\0')
        return nullptr;
    mode_step *list = static_cast<mode_step *>(array_alloc_or_die(2, sizeof(mode_step)));
    list[0].op = '=';
    list[0].kind = STEP_PLAIN;
    list[0].who = all_mode_bits;
    list[0].value = value;
    // A short number such as 755 leaves a directory's set-ID bits alone unless it sets
    // them; five digits or more (00755) state every bit.
    list[0].mentioned = digits >= 5 ? all_mode_bits : (value & set_id_bits) | 01777;
    list[1].kind = STEP_END;
    return list;
}

} // namespace

mode_step *compile_mode_spec(const char *text)
{
    if (is_octal_digit(text[0]))
        return compile_octal(text);

    // Every step starts with an operator, so their count bounds the list.
    size_t operators = 0;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p == '=' || *p == '+' || *p == '-')
            ++operators;
    // The extra entry holds the end mark, and also takes the op written for a clause that turns
    // out to have no operator, as in an empty text.
    mode_step *list = static_cast<mode_step *>(array_alloc_or_die(operators + 1, sizeof(mode_step)));
    size_t used = 0;

    const char *p = text;
    for (;;) {
        mode_t who = 0;
        for (;; ++p) {
            if (*p == 'u')
                who |= 04700;
            else if (*p == 'g')
                who |= 02070;
            else if (*p == 'o')
                who |= 01007;
            else if (*p == 'a')
                who |= all_mode_bits;
            else
                break;
        }

        // Operators in a row share the clause's who: u+r-w becomes two steps, both with 04700.
        do {
            mode_step *step = &list[used];
            step->op = *p++;
            if (step->op != '=' && step->op != '+' && step->op != '-')
                goto invalid;
            step->kind = STEP_PLAIN;
            step->who = who;
            step->value = 0;
            if (is_octal_digit(*p)) {
                int digits;
                if (who != 0 || !read_octal(&p, &step->value, &digits) || (*p != '\0' && *p != ','))
                    goto invalid;
                // Unlike a bare 755, =755 mentions every bit, so it also clears a directory's
                // set-ID bits.
                step->who = step->mentioned = all_mode_bits;
            } else {
                // A class letter stands alone after its operator: g=ur stops at the r and is
                // rejected.
                if (*p == 'u' || *p == 'g' || *p == 'o') {
                    step->kind = STEP_COPY;
                    step->value = *p == 'u' ? 0700 : *p == 'g' ? 070 : 07;
                    ++p;
                } else {
                    for (;; ++p) {
                        if (*p == 'r')
                            step->value |= read_bits;
                        else if (*p == 'w')
                            step->value |= write_bits;
                        else if (*p == 'x')
                            step->value |= execute_bits;
                        else if (*p == 'X')
                            step->kind = STEP_X_IF_ANY_X;
                        else if (*p == 's')
                            step->value |= set_id_bits;
                        else if (*p == 't')
                            step->value |= 01000;
                        else
                            break;
                    }
                }
                // With who-letters only the overlap counts as mentioned: g+s gives 06000 & 02070 =
                // 02000.
                step->mentioned = who != 0 ? who & step->value : step->value;
            }
            ++used;
        } while (*p == '=' || *p == '+' || *p == '-');

        if (*p == '\0')
            break;
        if (*p != ',')
            goto invalid;
        ++p;
    }
    list[used].kind = STEP_END;
    return list;

invalid:
    free(list);
    return nullptr;
}

mode_t apply_mode_spec(mode_t old_mode, bool is_directory, mode_t umask_value, const mode_step *list, mode_t *out_mask)
{
    mode_t mode = old_mode & all_mode_bits;
    mode_t mask = 0;
    for (const mode_step *step = list; step->kind != STEP_END; ++step) {
        // Set-ID bits of a directory that the step did not name are kept out of both the new bits
        // and the clearing.
        const mode_t omit = is_directory ? set_id_bits & ~step->mentioned : 0;
        mode_t bits = step->value;
        if (step->kind == STEP_COPY) {
            // Copying a class spreads each of its permissions to all three classes; who
            // then picks the classes that receive them.
            const mode_t taken = mode & step->value;
            // For g=u on 0640, taken is 0600, bits become 0666, who cuts them to 060, and the mode
            // ends as 0660.
            bits = ((taken & read_bits) ? read_bits : 0) | ((taken & write_bits) ? write_bits : 0)
                   | ((taken & execute_bits) ? execute_bits : 0);
        } else if (step->kind == STEP_X_IF_ANY_X) {
            // This tests the mode built so far: u+x,a+X turns a file's 0644 into 0744, then 0755.
            if ((mode & execute_bits) != 0 || is_directory)
                bits |= execute_bits;
        }
        // Only a step without who-letters obeys the umask: +w under 022 adds just 0200.
        bits &= (step->who != 0 ? step->who : ~umask_value) & ~omit;

        if (step->op == '=') {
            // Without who-letters '=' clears even the bits the umask withholds, so they still
            // count in the mask.
            const mode_t kept = (step->who != 0 ? ~step->who : 0) | omit;
            mask |= all_mode_bits & ~kept;
            mode = (mode & kept) | bits;
        } else if (step->op == '+') {
            mask |= bits;
            mode |= bits;
        } else {
            mask |= bits;
            mode &= ~bits;
        }
    }
    if (out_mask != nullptr)
        *out_mask = mask;
    return mode & all_mode_bits;
}

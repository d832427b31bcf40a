// SPDX-License-Identifier: MIT
// install's directory work (see install_dirs.hpp): ancestors for -D, trees for -d.
#include "install_dirs.hpp"

#include "alloc.hpp"
#include "frame.hpp"
#include "install_settings.hpp"
#include "mkancestors.hpp"
#include "quote.hpp"
#include "savewd.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

// Writes the invocation name, ": ", the formatted text and a newline to stream.
static void print_program_line(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void print_program_line(FILE *stream, const char *format, ...)
{
    fputs_unlocked(invocation_name, stream);
    fputs_unlocked(": ", stream);
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
    putc_unlocked('\n', stream);
}

// The directory helpers hand their callers' options through; these read the run's
// settings instead, like the rest of install, and take none.
static void announce_directory(const char *dir, void *)
{
    if (options.verbose_output)
        print_program_line(stdout, _("creating directory %s"), quote_file_name(dir));
}

// Ancestors always get 0755 and keep the installing user as owner. prefix is the
// operand cut after this component, so the verbose line shows the path from its start.
static int make_one_ancestor(const char *prefix, const char *component, void *)
{
    int result = mkdir(component, 0755);
    if (result == 0)
        announce_directory(prefix, nullptr);
    return result;
}

bool make_leading_dirs(const char *source, const char *destination, bool save_always)
{
    // The walk cuts the name for a moment after each component; work on a copy.
    owned_string name(strdup_or_die(destination));

    savewd wd;
    savewd_init(&wd);
    // Both names absolute: nothing later depends on the working directory, so it is
    // neither saved nor restored.
    bool saving = save_always || source[0] != '/' || destination[0] != '/';
    if (!saving)
        savewd_finish(&wd);

    if (make_ancestors(name.get(), &wd, make_one_ancestor, nullptr) == -1) {
        diagnose(0, errno, _("cannot create directory %s"), quote_file_name(name.get()));
        if (saving) {
            savewd_restore(&wd, 1);
            savewd_finish(&wd);
        }
        return false;
    }

    if (saving) {
        int result = savewd_restore(&wd, 0);
        int restore_errno = errno;
        savewd_finish(&wd);
        if (result > 0)
            return false;
        if (result < 0) {
            diagnose(0, restore_errno, _("cannot create directory %s"), quote_file_name(name.get()));
            return false;
        }
    }
    return true;
}

static int install_directory(char *dir, savewd *wd, void *)
{
    static constexpr directory_maker maker = {make_one_ancestor, announce_directory, nullptr};
    const directory_request request = {settings.directory_mode, settings.directory_mode_mask, settings.new_owner,
                                       settings.new_group};
    return make_directory_path(dir, wd, maker, request) ? 0 : 1;
}

int install_directory_operands(int count, char **names)
{
    return savewd_for_each_operand(count, names, install_directory, nullptr);
}

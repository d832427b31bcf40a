// SPDX-License-Identifier: MIT
// install's entry: reads the options, checks their combinations, settles the backup
// type, mode, owner and group, chooses among the four command forms and hands every
// operand to the per-file or the directory work. Owns the help text and the exit status.
#include "alloc.hpp"
#include "backup.hpp"
#include "backup_keyword.hpp"
#include "copy_options.hpp"
#include "created_files.hpp"
#include "frame.hpp"
#include "id_number.hpp"
#include "install_dirs.hpp"
#include "install_file.hpp"
#include "install_options.hpp"
#include "install_settings.hpp"
#include "modespec.hpp"
#include "quote.hpp"
#include "scan_option.hpp"
#include "version.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// What the command line asked for, before it is turned into the run's settings.
struct command_line {
    const char *target_dir = nullptr;
    // Set by -T, which main accepts only without target_dir and with at most two operands.
    bool no_target_dir = false;
    bool create_leading = false;
    // Set by -S as well as by the backup option, so giving a suffix alone already turns backups
    // on.
    bool backups_wanted = false;
    // Stays null when backups were asked for without naming a method, so this field alone cannot
    // tell whether a backup is wanted; backups_wanted does that.
    const char *backup_control = nullptr;
    const char *backup_suffix_arg = nullptr;
    const char *mode_spec = nullptr;
    const char *owner_arg = nullptr;
    const char *group_arg = nullptr;
    // Needed only for main's warning when a strip program is named without -s; the program's name
    // itself goes to settings.strip_program.
    bool strip_program_given = false;
};

// Below this many descriptors a run may use them all (it holds a few per file, and its
// caller may have passed more), and loading the locale needs one free.
constexpr rlim_t few_descriptors = 64;

/// The locale is set up on first need; this sets it up at once where a later set-up
/// could find another locale than start would have: LOCPATH naming a relative
/// directory (install changes its working directory), or a descriptor limit so low
/// that the descriptors may have run out by the first message.
void keep_locale_of_start()
{
    bool relative = false;
    if (const char *path = getenv("LOCPATH"))
        for (const char *p = path; *p != '\0'; ++p)
            if ((p == path || p[-1] == ':') && *p != ':' && *p != '/')
                relative = true;
    struct rlimit limit;
    if (relative || (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < few_descriptors))
        set_up_locale();
}

/// With a nonzero status: the try-help line on standard error. With 0: the help text
/// and footer on standard output. Exits with status either way.
[[noreturn]] void print_usage(int status)
{
    if (status != 0) {
        print_try_help();
        exit(status);
    }
    printf(_("Usage: %s [OPTION]... [-T] SOURCE DEST\n"
             "  or:  %s [OPTION]... SOURCE... DIRECTORY\n"
             "  or:  %s [OPTION]... -t DIRECTORY SOURCE...\n"
             "  or:  %s [OPTION]... -d DIRECTORY...\n"),
           invocation_name, invocation_name, invocation_name, invocation_name);
    fputs(_("\n"
            "This install program copies files (often just compiled) into destination\n"
            "locations you choose.  If you want to download and install a ready-to-use\n"
            "package on a Quill/Linux system, you should instead be using a package manager\n"
            "like yum(1) or apt-get(1).\n"
            "\n"
            "In the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
            "the existing DIRECTORY, while setting permission modes and owner/group.\n"
            "In the 4th form, create all components of the given DIRECTORY(ies).\n"),
          stdout);
    fputs(_("\n"
            "Mandatory arguments to long options are mandatory for short options too.\n"),
          stdout);
    fputs(_("      --backup[=CONTROL]  make a backup of each existing destination file\n"
            "  -b                  like --backup but does not accept an argument\n"
            "  -c                  (ignored)\n"
            "  -C, --compare       compare content of source and destination files, and\n"
            "                        if no change to content, ownership, and permissions,\n"
            "                        do not modify the destination at all\n"
            "  -d, --directory     treat all arguments as directory names; create all\n"
            "                        components of the specified directories\n"),
          stdout);
    fputs(_("  -D                  create all leading components of DEST except the last,\n"
            "                        or all components of --target-directory,\n"
            "                        then copy SOURCE to DEST\n"),
          stdout);
    fputs(_("      --debug         explain how a file is copied.  Implies -v\n"), stdout);
    fputs(_("  -g, --group=GROUP   set group ownership, instead of process' current group\n"
            "  -m, --mode=MODE     set permission mode (as in chmod), instead of rwxr-xr-x\n"
            "  -o, --owner=OWNER   set ownership (super-user only)\n"),
          stdout);
    fputs(_("  -p, --preserve-timestamps   apply access/modification times of SOURCE files\n"
            "                        to corresponding destination files\n"
            "  -s, --strip         strip symbol tables\n"
            "      --strip-program=PROGRAM  program used to strip binaries\n"
            "  -S, --suffix=SUFFIX  override the usual backup suffix\n"
            "  -t, --target-directory=DIRECTORY  copy all SOURCE arguments into DIRECTORY\n"
            "  -T, --no-target-directory  treat DEST as a normal file\n"),
          stdout);
    fputs(_("  -v, --verbose       print the name of each created file or directory\n"), stdout);
    fputs(_("      --preserve-context  preserve SELinux security context\n"
            "  -Z                      set SELinux security context of destination\n"
            "                            file and each created directory to default type\n"
            "      --context[=CTX]     like -Z, or if CTX is specified then set the\n"
            "                            SELinux or SMACK security context to CTX\n"),
          stdout);
    fputs(_("      --help        display this help and exit\n"), stdout);
    fputs(_("      --version     output version information and exit\n"), stdout);
    fputs(_("\n"
            "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
            "The version control method may be selected via the --backup option or through\n"
            "the VERSION_CONTROL environment variable.  Here are the values:\n"
            "\n"),
          stdout);
    fputs(_("  none, off       never make backups (even if --backup is given)\n"
            "  numbered, t     make numbered backups\n"
            "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
            "  simple, never   always make simple backups\n"),
          stdout);
    print_help_footer("install");
    exit(0);
}

// Has the shape of a callback without arguments, as backup_type_from_control takes it in main. It
// never returns, because print_usage exits with status 1.
void usage_failure()
{
    print_usage(1);
}

// True for names that denote the working directory by dots alone: ".", "./", "./.", ".//./".
bool is_dot_path(const char *name)
{
    const char *p = name;
    for (;;) {
        // Each round must start on a dot, so an empty name is refused here. A second dot fails the
        // slash test below, which keeps ".." and names such as ".profile" out.
        if (*p != '.')
            return false;
        ++p;
        if (*p == '\0')
            return true;
        if (*p != '/')
            return false;
        // A run of slashes counts as one separator, and the name may end after it. For ".//./" the
        // first round eats ".//", the second eats "./" and reaches the end, giving true; "./a"
        // fails at the "a".
        while (*p == '/')
            ++p;
        if (*p == '\0')
            return true;
    }
}

/// A descriptor of directory name opened for path use, AT_FDCWD for a name made of "."
/// components, or -1 with errno (EACCES on an existing non-directory becomes ENOTDIR).
int open_target_dir(const char *name)
{
    // AT_FDCWD is itself a negative number but not -1, so callers have to compare the result with
    // -1 exactly; a test for less than zero would take the working directory for a failure.
    if (is_dot_path(name))
        return AT_FDCWD;
    // O_PATH needs no read permission on the directory itself and is enough for a descriptor that
    // serves as the base of *at calls. O_CLOEXEC keeps it from being inherited by a program
    // executed later.
    int fd = open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        struct stat st;
        if (stat(name, &st) == 0 && !S_ISDIR(st.st_mode))
            errno = ENOTDIR;
        else
            errno = EACCES;
    }
    return fd;
}

// Values that last for the whole run go straight into the globals settings and options, while
// those that still need checking or converting go into line. Options may come in any order, so
// conflicts between different options are left to main, after the scan.
void scan_command_line(int argc, char **argv, command_line *line)
{
    int code;
    while ((code = scan_option(argc, argv, install_short_options, install_long_options, nullptr)) != -1) {
        switch (code) {
        case 'b':
            line->backups_wanted = true;
            // An occurrence without an argument leaves an earlier method in place: numbered
            // backups asked for first stay numbered when a plain -b follows.
            if (scan_argument != nullptr)
                line->backup_control = scan_argument;
            break;
        case 'c':
            break;
        case 'C':
            settings.compare_first = true;
            break;
        case 'd':
            settings.make_directories = true;
            break;
        case 'D':
            line->create_leading = true;
            break;
        case DEBUG_OPTION:
            options.verbose_output = true;
            options.debug_report = true;
            break;
        case 'g':
            line->group_arg = scan_argument;
            break;
        case 'm':
            line->mode_spec = scan_argument;
            break;
        case 'o':
            line->owner_arg = scan_argument;
            break;
        case 'p':
            options.keep_times = true;
            break;
        case 's':
            settings.strip_requested = true;
            // The strip program must be waited for even when we were started with
            // SIGCHLD ignored.
            signal(SIGCHLD, SIG_DFL);
            break;
        case STRIP_PROGRAM_OPTION:
            // A repeated option replaces the earlier name, so the last one given counts.
            settings.strip_program = strdup_or_die(scan_argument);
            line->strip_program_given = true;
            break;
        case 'S':
            line->backups_wanted = true;
            line->backup_suffix_arg = scan_argument;
            break;
        case 't':
            // Unlike most repeated options, a second target directory is an error even if it names
            // the same place. The nonzero first argument makes diagnose end the program.
            if (line->target_dir != nullptr)
                diagnose(1, 0, "%s", _("multiple target directories specified"));
            line->target_dir = scan_argument;
            break;
        case 'T':
            line->no_target_dir = true;
            break;
        case 'v':
            options.verbose_output = true;
            break;
        case PRESERVE_CONTEXT_OPTION:
            // Only a warning: the option is accepted and the run goes on without it.
            diagnose(0, 0, "%s", _("WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled"));
            break;
        case 'Z':
            if (scan_argument != nullptr)
                diagnose(0, 0, "%s", _("warning: ignoring --context; it requires an SELinux-enabled kernel"));
            break;
        case HELP_OPTION:
            // No break is needed, since print_usage does not return.
            print_usage(0);
        case VERSION_OPTION:
            print_version_text(stdout, "install", PACKAGE_NAME, BASALT_VERSION,
                               proper_name_for_locale("Quill basalt developers", "Quill basalt developers"),
                               static_cast<const char *>(nullptr));
            exit(0);
        default:
            print_usage(1);
        }
    }
}

// A user or group ID: the database's answer (*found) for a name, else the text read as
// a number up to 2^32 - 1. False for anything else; the caller reports it, so that only
// a failing run translates its message.
bool resolve_id(const char *text, const uint32_t *found, uint32_t *id)
{
    if (found != nullptr) {
        *id = *found;
        return true;
    }
    return id_from_number(text, id);
}

void resolve_owner_and_group(const command_line &line)
{
    uint32_t id;
    if (line.owner_arg != nullptr) {
        const struct passwd *pw = getpwnam(line.owner_arg);
        if (!resolve_id(line.owner_arg, pw != nullptr ? &pw->pw_uid : nullptr, &id))
            diagnose(1, 0, _("invalid user %s"), quote_file_name(line.owner_arg));
        settings.new_owner = id;
        endpwent();
    }
    if (line.group_arg != nullptr) {
        const struct group *gr = getgrnam(line.group_arg);
        if (!resolve_id(line.group_arg, gr != nullptr ? &gr->gr_gid : nullptr, &id))
            diagnose(1, 0, _("invalid group %s"), quote_file_name(line.group_arg));
        settings.new_group = id;
        endgrent();
    }
}

void settle_mode(const char *mode_spec)
{
    // Without -m the modes already in settings stay as they are.
    if (mode_spec == nullptr)
        return;
    mode_step *steps = compile_mode_spec(mode_spec);
    if (steps == nullptr)
        diagnose(1, 0, _("invalid mode %s"), quote_word(mode_spec));
    // The same compiled steps are applied twice, because a mode text can mean different things for
    // a file and for a directory. Only the directory call also fills in a mask, kept in
    // settings.directory_mode_mask.
    settings.file_mode = apply_mode_spec(0, false, 0, steps, nullptr);
    settings.directory_mode = apply_mode_spec(0, true, 0, steps, &settings.directory_mode_mask);
    free(steps);
}

// The form of the run: the operands to handle and, for a run into a directory, that
// directory and its descriptor.
struct run_form {
    int count;
    char **operands;
    const char *target_dir = nullptr; // none: form 1 (one destination name) or -d
    int target_dir_fd = AT_FDCWD;     // -1: a -t directory that -D makes with the first file
};

/// -d makes directories: -s and -t make no sense with it. Fatal, strip first.
void check_directory_form(const command_line &line)
{
    if (!settings.make_directories)
        return;
    if (settings.strip_requested)
        diagnose(1, 0, "%s", _("the strip option may not be used when installing a directory"));
    if (line.target_dir != nullptr)
        diagnose(1, 0, "%s", _("target directory not allowed when installing a directory"));
}

/// The backup type (a bad keyword ends the program with usage) and the simple suffix.
void settle_backups(const command_line &line)
{
    options.backup_type = line.backups_wanted
                              ? backup_type_from_control(N_("backup type"), line.backup_control, usage_failure)
                              : no_backups;
    set_simple_backup_suffix(line.backup_suffix_arg);
}

/// Checks the number of operands and chooses the form: -T (one destination name), a -t
/// directory (opened here), -d, or else the last operand when it opens as a directory.
/// Too few or too many operands end with usage, a directory that cannot be reached with
/// its fatal message.
run_form choose_form(const command_line &line, int count, char **operands)
{
    const int needed = (line.target_dir != nullptr || settings.make_directories) ? 1 : 2;
    if (count < needed) {
        if (count == 0)
            diagnose(0, 0, "%s", _("missing file operand"));
        else
            diagnose(0, 0, _("missing destination file operand after %s"), quote_file_name(operands[0]));
        print_usage(1);
    }

    run_form form = {count, operands};
    if (line.no_target_dir) {
        if (line.target_dir != nullptr)
            diagnose(1, 0, "%s", _("cannot combine --target-directory (-t) and --no-target-directory (-T)"));
        if (count > 2) {
            diagnose(0, 0, _("extra operand %s"), quote_file_name(operands[2]));
            print_usage(1);
        }
    } else if (line.target_dir != nullptr) {
        form.target_dir = line.target_dir;
        form.target_dir_fd = open_target_dir(line.target_dir);
        // With -D a missing directory is made together with the first destination.
        if (form.target_dir_fd == -1 && !(line.create_leading && errno == ENOENT)) {
            int error = errno;
            diagnose(1, error, _("failed to access %s"), quote_file_name(line.target_dir));
        }
    } else if (!settings.make_directories) {
        const char *last = operands[count - 1];
        int fd = open_target_dir(last);
        if (fd != -1) {
            form.target_dir = last;
            form.target_dir_fd = fd;
            --form.count;
        } else if (count > 2) {
            int error = errno;
            diagnose(1, error, _("target %s"), quote_file_name(last));
        }
    }
    return form;
}

/// --strip-program without -s (a warning), then -C against -p and -s (usage) and
/// against a mode with special bits (a warning: every file is then copied). Needs the
/// mode settled.
void check_copy_combinations(const command_line &line)
{
    if (line.strip_program_given && !settings.strip_requested)
        diagnose(0, 0, "%s", _("WARNING: ignoring --strip-program option as -s option was not specified"));
    if (!settings.compare_first)
        return;
    if (options.keep_times) {
        diagnose(0, 0, "%s", _("options --compare (-C) and --preserve-timestamps are mutually exclusive"));
        print_usage(1);
    }
    if (settings.strip_requested) {
        diagnose(0, 0, "%s", _("options --compare (-C) and --strip are mutually exclusive"));
        print_usage(1);
    }
    if ((settings.file_mode & ~(0777 | S_IFMT)) != 0)
        diagnose(0, 0, "%s",
                 _("the --compare (-C) option is ignored when you specify a mode with non-permission bits"));
}

/// What the engine puts into the files it makes, once mode, owner and group are known.
void settle_creation()
{
    // A fifo or device node that gets no other owner or group and no set-ID bits is made
    // with its final bits, so that nothing has to change them later.
    if (settings.new_owner == static_cast<uid_t>(-1) && settings.new_group == static_cast<gid_t>(-1)
        && (settings.file_mode & ~static_cast<mode_t>(0777)) == 0)
        options.node_mode = settings.file_mode;
}

} // namespace

int main(int argc, char **argv)
{
    start_program(argv[0], 1, close_input_at_exit);
    keep_locale_of_start();
    copy_options_for_install(&options);
    umask(0);

    command_line line;
    scan_command_line(argc, argv, &line);
    check_directory_form(line);
    settle_backups(line);
    run_form form = choose_form(line, argc - scan_next_index, argv + scan_next_index);
    settle_mode(line.mode_spec);
    check_copy_combinations(line);
    resolve_owner_and_group(line);
    settle_creation();

    if (settings.make_directories)
        return install_directory_operands(form.count, form.operands);

    if (form.target_dir == nullptr) {
        if (line.create_leading && !make_leading_dirs(form.operands[0], form.operands[1], false))
            return 1;
        return install_one_file(form.operands[0], {form.operands[1], AT_FDCWD, form.operands[1]}) ? 0 : 1;
    }

    options.created_files = created_files_new();
    int status = 0;
    for (int i = 0; i < form.count; ++i)
        if (!install_into_directory(form.operands[i], i, form.target_dir, &form.target_dir_fd))
            status = 1;
    return status;
}

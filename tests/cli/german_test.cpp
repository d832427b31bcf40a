// SPDX-License-Identifier: MIT
// Both programs in German, with the catalogue this build compiled from po/de.po: their
// diagnostics, verbose lines, help and version texts are translated, words are quoted
// with the German marks „ and “, and file names keep their shell quoting. The build's
// catalogue directory is laid over the system's for each child only.
#include "process.hpp"
#include "scratch.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

using namespace basalt_test;

namespace
{

enum class which { test, install, bracket };

run_options german(which program, const std::vector<std::string> &args)
{
    run_options o;
    o.program = program == which::test      ? test_program()
                : program == which::bracket ? bracket_program()
                                            : install_program();
    o.argv0 = program == which::test ? "test" : program == which::bracket ? "[" : "install";
    o.args = args;
    o.set_env("LC_ALL", "de_DE.UTF-8");
    o.catalog_dir = build_dir() + "/locale";
    return o;
}

// Follows the diagnostic when install was called wrongly. A bad mode value, as in the "-m bad"
// row, ends without it.
const std::string try_help = "„install --help“ liefert weitere Informationen.\n";

} // namespace

TEST(german, diagnostics_are_translated_and_quoted_with_german_marks)
{
    REQUIRE_ROOT(); // the catalogue is shown through a private mount
    REQUIRE_CATALOGUES();
    struct row {
        which program;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<row> rows = {
        {which::test, {"a", "b", "c"}, 2, "test: „b“: zweistelliger Operator erwartet\n"},
        {which::test, {"(", "a", "-a", "b", "c"}, 2, "test: „)“ erwartet, „c“ gefunden\n"},
        {which::test, {"1", "-eq", "x"}, 2, "test: ungültige Ganzzahl „x“\n"},
        {which::test, {"-q", "x"}, 2, "test: „-q“: einstelliger Operator erwartet\n"},
        {which::test, {"x", "y"}, 2, "test: fehlendes Argument nach „y“\n"},
        {which::test, {"-l", "abc", "-nt", "b"}, 2, "test: -nt akzeptiert kein -l\n"},
        {which::test, {"a", "b", "c", "d"}, 2, "test: zusätzliches Argument „b“\n"},
        {which::bracket, {"x"}, 2, "[: „]“ fehlt\n"},
        {which::bracket, {}, 2, "[: „]“ fehlt\n"},
        {which::bracket, {"x", "y", "]"}, 2, "[: fehlendes Argument nach „y“\n"},
        {which::bracket, {"(", "a", "-a", "b", "c", "]"}, 2, "[: „)“ erwartet, „c“ gefunden\n"},
        {which::install, {}, 1, "install: Dateioperand fehlt\n" + try_help},
        {which::install, {"-m", "bad", "a", "b"}, 1, "install: ungültiger Modus „bad“\n"},
        {which::install, {"--mode"}, 1, "install: Option „--mode“ erfordert ein Argument\n" + try_help},
        {which::install, {"-x"}, 1, "install: ungültige Option -- „x“\n" + try_help},
        {which::install,
         {"-C", "--strip", "a", "b"},
         1,
         "install: die Optionen --compare (-C) und --strip schließen sich gegenseitig aus\n" + try_help},
        {which::install,
         {"--backup=bogus", "a", "b"},
         1,
         "install: ungültiges Argument „bogus“ für „Art der Sicherung“\nGültige Argumente sind:\n"
         "  - „none“, „off“\n  - „simple“, „never“\n  - „existing“, „nil“\n  - „numbered“, „t“\n"
             + try_help},
    };
    for (const row &c : rows) {
        run_result r = run(german(c.program, c.args));
        std::string shown = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST(german, verbose_lines_and_file_names)
{
    REQUIRE_ROOT();
    REQUIRE_CATALOGUES();
    scratch_dir dir;
    write_file(dir / "src", "data\n");

    run_options o = german(which::install, {"-v", "-d", "x/y"});
    o.cwd = dir.path();
    run_result r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    // One line for each directory made, parents first: "x/y" needs x before x/y.
    EXPECT_EQ(r.out, "install: Verzeichnis 'x' wird angelegt\ninstall: Verzeichnis 'x/y' wird angelegt\n");

    // The debug report's labels are translated; its words name methods and stay as they are.
    o.args = {"--debug", "src", "dst"};
    // Only the words were replaced; the German locale, catalogue and working directory carry over
    // from the first run.
    r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    // The arrow line appears without -v because --debug turns verbose output on. The text stops
    // before the first value, which depends on how the file was copied.
    const std::string head = "'src' -> 'dst'\nKopieren im Kernel: ";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    EXPECT_NE(r.out.find(", Klonen: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", Lückenerkennung: "), std::string::npos) << r.out;

    // File names keep the shell quoting, whatever the language's quotation marks; the
    // system's own error text follows in the system's words.
    o.args = {"no such", "dst"};
    r = run(o);
    EXPECT_EQ(r.status, 1);
    // Ends at the colon, so the comparison does not depend on the wording of the system's error
    // text.
    const std::string message = "install: Status von 'no such' kann nicht ermittelt werden: ";
    EXPECT_EQ(r.err.substr(0, message.size()), message) << r.err;
}

namespace
{

// The German help text of program: it begins with usage, holds every excerpt, ends with
// footer, no line but the empty ones is left as in the English text, and no line is
// wider than the 80 columns the English text keeps to.
void expect_german_help(which program, const std::string &usage, const std::vector<std::string> &excerpts,
                        const std::string &footer)
{
    run_result help = run(german(program, {"--help"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.substr(0, usage.size()), usage);
    for (const std::string &excerpt : excerpts)
        EXPECT_NE(help.out.find(excerpt), std::string::npos) << excerpt;
    ASSERT_GE(help.out.size(), footer.size());
    EXPECT_EQ(help.out.substr(help.out.size() - footer.size()), footer);

    run_options english = german(program, {"--help"});
    english.set_env("LC_ALL", "C");
    run_result original = run(english);
    ASSERT_EQ(original.status, 0);
    std::set<std::string> english_lines;
    for (const std::string &line : lines_of(original.out))
        english_lines.insert(line);
    for (const std::string &line : lines_of(help.out)) {
        EXPECT_TRUE(line.empty() || !english_lines.count(line)) << "untranslated help line: " << line;
        // Columns of UTF-8 text: every byte but the continuation bytes starts a character.
        const size_t columns = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(columns, 80u) << "a help line wider than 80 columns: " << line;
    }
}

// A German reader is also told where to report translation errors.
std::string german_footer(const std::string &program, const std::string &node)
{
    return "\nOnline-Hilfe für Quill basalt: <https://quill-basalt.example.org/>\n"
           "Übersetzungsfehler bitte an <https://quill-basalt.example.org/translations/>\n"
           "Vollständige Dokumentation <https://quill-basalt.example.org/"
           + program + ">\noder lokal verfügbar mit: info „(basalt) " + node + "“\n";
}

} // namespace

TEST(german, help_and_version_texts)
{
    REQUIRE_ROOT();
    REQUIRE_CATALOGUES();
    expect_german_help(which::install,
                       "Aufruf: install [OPTION]... [-T] QUELLE ZIEL\n"
                       "  oder: install [OPTION]... QUELLE... VERZEICHNIS\n"
                       "  oder: install [OPTION]... -t VERZEICHNIS QUELLE...\n"
                       "  oder: install [OPTION]... -d VERZEICHNIS...\n",
                       {"  -C, --compare       Inhalt von Quell- und Zieldatei vergleichen und, wenn\n",
                        "      --debug         erklären, wie eine Datei kopiert wird.  Schließt -v ein\n",
                        "\nDie Endung für Sicherungen ist „~“, sofern sie nicht mit --suffix oder\n",
                        "  numbered, t     nummerierte Sicherungen anlegen\n"},
                       german_footer("install", "install invocation"));

    run_result version = run(german(which::install, {"--version"}));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "install (Quill basalt) 1.0");
    for (const char *excerpt :
         {"Lizenz: MIT, Text unter <https://quill-basalt.example.org/license>.\n"
          "Dies ist freie Software: Sie dürfen sie verändern und weitergeben.\n",
          "Es gibt KEINE GARANTIE, soweit gesetzlich zulässig.\n\n", "Geschrieben von Quill basalt developers.\n"})
        EXPECT_NE(version.out.find(excerpt), std::string::npos) << excerpt;
}

TEST(german, bracket_help_and_version_texts)
{
    REQUIRE_ROOT();
    REQUIRE_CATALOGUES();
    expect_german_help(which::bracket,
                       "Aufruf: test AUSDRUCK\n"
                       "  oder: test\n"
                       "  oder: [ AUSDRUCK ]\n"
                       "  oder: [ ]\n"
                       "  oder: [ OPTION\n",
                       {"      --help        diese Hilfe anzeigen und beenden\n",
                        "  ZAHL1 -le ZAHL2              ZAHL1 ist kleiner als oder gleich ZAHL2\n",
                        "  -x DATEI                     der Prozess darf DATEI ausführen (durchsuchen)\n"},
                       german_footer("[", "test invocation"));

    // The version block is install's, translated the same way, under the name "[".
    run_result version = run(german(which::bracket, {"--version"}));
    EXPECT_EQ(version.status, 0);
    run_result installs = run(german(which::install, {"--version"}));
    ASSERT_EQ(installs.status, 0);
    const size_t first_end = installs.out.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_EQ(version.out, "[ (Quill basalt) 1.0" + installs.out.substr(first_end));
    EXPECT_NE(version.out.find("Geschrieben von Quill basalt developers.\n"), std::string::npos) << version.out;
}

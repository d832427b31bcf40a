# SPDX-License-Identifier: MIT
# Packaging: what `cmake --install` puts where, the compiled message catalogues, the
# manual pages, the bash completion, and the maintainer targets that refresh the
# catalogue template. Included by the top-level CMakeLists.txt after the programs are
# defined.
#
# Options:
#   BASALT_NLS=AUTO|ON|OFF        the message catalogues (need msgfmt); AUTO builds them
#                                 when msgfmt is found, ON insists, OFF leaves them out
#   BASALT_MANPAGES=AUTO|ON|OFF   the manual pages; install.1 is made with help2man: AUTO
#                                 leaves install.1 out without it, ON insists, OFF leaves
#                                 every page out
#   BASALT_INFO=AUTO|ON|OFF       the info manual (needs makeinfo), in share/info with its
#                                 entry in the directory file there
#   BASALT_PROGRAM_PREFIX=STRING  put before every installed program and page name
#                                 (qinstall, qtest.1), so that the programs can stand
#                                 beside the system's own
#   BASALT_BASH_COMPLETION_DIR    where the completion file goes (default: the directory
#                                 bash-completion names, under the install prefix)

set(BASALT_PROGRAM_PREFIX "" CACHE STRING "Prefix of every installed program and manual page name")

# A three-way choice: AUTO (the default) builds a part when its tool is found, ON fails
# the configuration without the tool, OFF leaves the part out.
function(basalt_choice name doc)
  set(${name} AUTO CACHE STRING "${doc}: AUTO, ON or OFF")
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${name}}" value)
  if(value MATCHES "^(1|Y|YES|TRUE)$")
    set(value ON)
  elseif(value MATCHES "^(0|N|NO|FALSE)$")
    set(value OFF)
  endif()
  if(NOT value MATCHES "^(AUTO|ON|OFF)$")
    message(FATAL_ERROR "${name} is '${${name}}'; it must be AUTO, ON or OFF")
  endif()
  set(${name}_CHOICE ${value} PARENT_SCOPE)
endfunction()

# Finds the tool that a part needs unless the part is OFF. Sets <var> to the tool and
# <result> to whether the part is built; fails when the part is ON and the tool missing.
function(basalt_find_tool var tool option part package result)
  if(${option}_CHOICE STREQUAL "OFF")
    set(${result} OFF PARENT_SCOPE)
    return()
  endif()
  find_program(${var} ${tool})
  if(${var})
    set(${result} ON PARENT_SCOPE)
  elseif(${option}_CHOICE STREQUAL "ON")
    message(FATAL_ERROR "${option}=ON asks for ${part}, but ${tool} was not found. "
      "Install ${tool} (Debian package ${package}), or configure with -D${option}=OFF.")
  else()
    message(WARNING "${tool} was not found (Debian package ${package}), so the build leaves out ${part}. "
      "The programs are built and installed without it; -D${option}=ON makes this an error.")
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

basalt_choice(BASALT_NLS "Build and install the message catalogues (needs msgfmt)")
basalt_find_tool(BASALT_MSGFMT msgfmt BASALT_NLS "the message catalogues" gettext BASALT_WITH_CATALOGUES)
basalt_choice(BASALT_MANPAGES "Build and install the manual pages (install.1 needs help2man)")
basalt_find_tool(BASALT_HELP2MAN help2man BASALT_MANPAGES "the manual page install.1" help2man
  BASALT_WITH_INSTALL_PAGE)
# help2man runs install: a cross build's install runs only through the emulator its
# toolchain names (qemu-user's, say), and without one the page is left out as without
# help2man.
set(BASALT_MAN_EMULATOR "")
if(CMAKE_CROSSCOMPILING AND BASALT_WITH_INSTALL_PAGE)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
  if(emulator AND NOT IS_ABSOLUTE "${emulator}")
    find_program(BASALT_EMULATOR_PROGRAM "${emulator}")
    set(emulator "${BASALT_EMULATOR_PROGRAM}")
  endif()
  if(emulator AND EXISTS "${emulator}")
    set(BASALT_MAN_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
  elseif(BASALT_MANPAGES_CHOICE STREQUAL "ON")
    message(FATAL_ERROR "BASALT_MANPAGES=ON asks for the manual page install.1, but this cross build has no "
      "emulator to run install with. Name one with -DCMAKE_CROSSCOMPILING_EMULATOR (qemu-user's, for instance), "
      "or configure with -DBASALT_MANPAGES=OFF.")
  else()
    message(WARNING "This cross build has no emulator to run install with (CMAKE_CROSSCOMPILING_EMULATOR), so "
      "the build leaves out the manual page install.1. The programs are built and installed without it; "
      "-DBASALT_MANPAGES=ON makes this an error.")
    set(BASALT_WITH_INSTALL_PAGE OFF)
  endif()
endif()
basalt_choice(BASALT_INFO "Build and install the info manual (needs makeinfo)")
basalt_find_tool(BASALT_MAKEINFO makeinfo BASALT_INFO "the info manual basalt.info" texinfo BASALT_WITH_INFO)
# msgmerge serves only the maintainers' update-po target: never required.
find_program(BASALT_MSGMERGE msgmerge)

# A destination directory as the install script sees it: relative names follow
# `cmake --install --prefix`.
function(basalt_installed_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
basalt_installed_dir(BASALT_INSTALLED_BINDIR "${CMAKE_INSTALL_BINDIR}")

# Bash completion for install, under the name the program is installed as. The
# directory is the one bash-completion's own package names, moved under this install
# prefix; without bash-completion, the usual share/bash-completion/completions.
set(BASALT_BASH_COMPLETION_DIR "" CACHE STRING
  "Directory of the bash completion file (empty: bash-completion's completions directory under the install prefix)")
set(BASALT_COMPLETION_DIR "${BASALT_BASH_COMPLETION_DIR}")
if(BASALT_COMPLETION_DIR STREQUAL "")
  set(BASALT_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
  find_program(BASALT_PKG_CONFIG pkg-config)
  if(BASALT_PKG_CONFIG)
    execute_process(COMMAND ${BASALT_PKG_CONFIG} --define-variable=prefix=${CMAKE_INSTALL_PREFIX}
                            --define-variable=datadir=${CMAKE_INSTALL_FULL_DATADIR}
                            --variable=completionsdir bash-completion
      OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND dir MATCHES "^${CMAKE_INSTALL_PREFIX}/(.+)$")
      set(BASALT_COMPLETION_DIR "${CMAKE_MATCH_1}")
    elseif(status EQUAL 0 AND IS_ABSOLUTE "${dir}")
      set(BASALT_COMPLETION_DIR "${dir}")
    endif()
  endif()
endif()
# Directories the install rules make are 0755 whatever the umask of the one installing:
# CMake makes them under the umask, so the first rule notes which of the destination
# directories and their parents do not exist yet, and the last rule sets their mode.
file(GLOB BASALT_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(destinations "${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_MANDIR}/man1" "${BASALT_COMPLETION_DIR}")
if(BASALT_WITH_INFO)
  list(APPEND destinations "${CMAKE_INSTALL_INFODIR}")
endif()
foreach(po ${BASALT_PO_FILES})
  get_filename_component(lang ${po} NAME_WE)
  list(APPEND destinations "${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES")
endforeach()
set(BASALT_INSTALL_DESTINATIONS "")
foreach(dir ${destinations})
  basalt_installed_dir(installed "${dir}")
  string(APPEND BASALT_INSTALL_DESTINATIONS " \"\$ENV{DESTDIR}${installed}\"")
endforeach()
install(CODE "
  set(basalt_made_dirs \"\")
  foreach(dir ${BASALT_INSTALL_DESTINATIONS})
    while(NOT EXISTS \"\${dir}\" AND NOT \"\${dir}\" STREQUAL \"/\" AND NOT \"\${dir}\" STREQUAL \"\")
      list(APPEND basalt_made_dirs \"\${dir}\")
      get_filename_component(dir \"\${dir}\" DIRECTORY)
    endwhile()
  endforeach()")

# Installs one program under its name (with the program prefix). The programs are linked
# under target names of their own (see the top level) and copied, so `cmake --install
# --strip` is carried out here, as CMake does it for the targets it installs itself.
set(BASALT_INSTALLED_PROGRAMS "")
function(basalt_install_program target name)
  if(NOT TARGET ${target})
    return()
  endif()
  set(installed "${BASALT_PROGRAM_PREFIX}${name}")
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME "${installed}")
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      set(program \"\$ENV{DESTDIR}${BASALT_INSTALLED_BINDIR}/${installed}\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${program}\" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"cannot strip \${program}\")
      endif()
    endif()")
  set(BASALT_INSTALLED_PROGRAMS ${BASALT_INSTALLED_PROGRAMS} "${installed}" PARENT_SCOPE)
endfunction()

# Every program: its target and the name it is installed under (a new program is one
# more line here; its manual page, if it has one of its own, one line below).
basalt_install_program(install_program install)
basalt_install_program(test_program test)
# Last: an unbalanced "[" in a CMake list keeps the separators after it from splitting.
basalt_install_program(bracket_program "[")

# Message catalogues: each po/LL.po becomes <build>/locale/LL/LC_MESSAGES/basalt.mo, the
# layout of the installed catalogue directory, so that tests can show the build's
# catalogues to the programs as they are.
set(BASALT_CATALOGUES "")
set(BASALT_LANGUAGES "")
if(BASALT_WITH_CATALOGUES)
  foreach(po ${BASALT_PO_FILES})
    get_filename_component(lang ${po} NAME_WE)
    set(mo_dir ${CMAKE_BINARY_DIR}/locale/${lang}/LC_MESSAGES)
    add_custom_command(OUTPUT ${mo_dir}/basalt.mo
      COMMAND ${CMAKE_COMMAND} -E make_directory ${mo_dir}
      COMMAND ${BASALT_MSGFMT} --check -o ${mo_dir}/basalt.mo ${po}
      DEPENDS ${po}
      COMMENT "Compiling the ${lang} message catalogue"
      VERBATIM)
    list(APPEND BASALT_CATALOGUES ${mo_dir}/basalt.mo)
    list(APPEND BASALT_LANGUAGES ${lang})
    install(FILES ${mo_dir}/basalt.mo DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
  endforeach()
endif()
add_custom_target(catalogues ALL DEPENDS ${BASALT_CATALOGUES})

# Manual pages: install.1 is made from the program's own --help and --version texts, so
# it never drifts from them; test has no --help, its page is written by hand and gets
# the version and date of this build.
set(BASALT_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(BASALT_MAN_PAGES "")
set(BASALT_INSTALLED_PAGES "")
# The date of the pages: the month of the build, or of SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP BASALT_MAN_DATE "%B %Y" UTC)
function(basalt_install_page page)
  install(FILES ${BASALT_MAN_DIR}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    RENAME "${BASALT_PROGRAM_PREFIX}${page}")
  set(BASALT_MAN_PAGES ${BASALT_MAN_PAGES} ${BASALT_MAN_DIR}/${page} PARENT_SCOPE)
  set(BASALT_INSTALLED_PAGES ${BASALT_INSTALLED_PAGES} "${BASALT_PROGRAM_PREFIX}${page}" PARENT_SCOPE)
endfunction()
# The pages name the programs as installed, program prefix included.
set(BASALT_INSTALL_NAME "${BASALT_PROGRAM_PREFIX}install")
set(BASALT_TEST_NAME "${BASALT_PROGRAM_PREFIX}test")
set(BASALT_BRACKET_NAME "${BASALT_PROGRAM_PREFIX}[")
string(TOUPPER "${BASALT_TEST_NAME}" BASALT_TEST_TITLE)

# basalt_test_page(OUTPUT PREFIX): test.1 for the programs installed under PREFIX. An
# example that starts with the bracket form names it quoted under a prefix: bash reads
# "q[" at the start of a command as the start of an array element.
function(basalt_test_page output prefix)
  set(BASALT_INSTALL_NAME "${prefix}install")
  set(BASALT_TEST_NAME "${prefix}test")
  set(BASALT_BRACKET_NAME "${prefix}[")
  string(TOUPPER "${BASALT_TEST_NAME}" BASALT_TEST_TITLE)
  set(BASALT_BRACKET_TYPED "${BASALT_BRACKET_NAME}")
  if(NOT prefix STREQUAL "")
    set(BASALT_BRACKET_TYPED "\\(aq${BASALT_BRACKET_NAME}\\(aq")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/man/test.1.in ${output} @ONLY)
endfunction()

# basalt_info_manual(OUTPUT PREFIX): the rule that makes the info manual OUTPUT for the
# programs installed under PREFIX.
function(basalt_info_manual output prefix)
  get_filename_component(dir "${output}" DIRECTORY)
  set(prefixed "")
  if(NOT prefix STREQUAL "")
    set(prefixed -D PREFIXED)
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${BASALT_MAKEINFO} --no-split -o ${output}
            -D "VERSION ${BASALT_VERSION_STRING}" -D "TEST ${prefix}test"
            -D "INSTALL ${prefix}install" -D "BRACKET ${prefix}["
            ${prefixed} basalt.texi
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/doc
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/basalt.texi
    COMMENT "Making the info manual ${output}"
    VERBATIM)
endfunction()
if(TARGET install_program AND BASALT_WITH_INSTALL_PAGE)
  configure_file(${CMAKE_SOURCE_DIR}/man/install.h2m ${BASALT_MAN_DIR}/install.h2m @ONLY)
  # The emulator's words go to the script as one list.
  string(REPLACE ";" "$<SEMICOLON>" emulator "${BASALT_MAN_EMULATOR}")
  add_custom_command(OUTPUT ${BASALT_MAN_DIR}/install.1
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${BASALT_HELP2MAN} -DPROGRAM=${CMAKE_BINARY_DIR}/bin/install
            "-DEMULATOR=${emulator}"
            -DINSTALLED=${BASALT_INSTALL_NAME}
            "-DNAME=copy files into place and set their attributes"
            -DINCLUDE=${BASALT_MAN_DIR}/install.h2m -DOUTPUT=${BASALT_MAN_DIR}/install.1
            -P ${CMAKE_SOURCE_DIR}/cmake/basalt_manpage.cmake
    DEPENDS install_program ${BASALT_MAN_DIR}/install.h2m ${CMAKE_SOURCE_DIR}/cmake/basalt_manpage.cmake
    COMMENT "Making the manual page install.1"
    VERBATIM)
  basalt_install_page(install.1)
endif()
if(TARGET test_program AND NOT BASALT_MANPAGES_CHOICE STREQUAL "OFF")
  basalt_test_page(${BASALT_MAN_DIR}/test.1 "${BASALT_PROGRAM_PREFIX}")
  basalt_install_page(test.1)
endif()
# The page of "[" is test's: one line that has the reader show that page instead. It is
# kept out of the lists above, where its unbalanced "[" would join the later elements.
if(TARGET bracket_program AND NOT BASALT_MANPAGES_CHOICE STREQUAL "OFF")
  file(WRITE "${BASALT_MAN_DIR}/[.1" ".so man1/${BASALT_TEST_NAME}.1\n")
  install(FILES "${BASALT_MAN_DIR}/[.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    RENAME "${BASALT_BRACKET_NAME}.1")
  set(BASALT_BRACKET_PAGE " ${BASALT_BRACKET_NAME}.1")
endif()
add_custom_target(man_pages ALL DEPENDS ${BASALT_MAN_PAGES})

# The info manual that the help texts point at, under the installed program names. An
# installation into its final place (no DESTDIR) adds the manual's entries to the
# directory file of the info directory, as install-info does for every manual; a staged
# installation leaves that to the package's own install-info step, and a package must not
# carry the directory file.
if(BASALT_WITH_INFO)
  set(BASALT_INFO_FILE ${CMAKE_BINARY_DIR}/doc/basalt.info)
  basalt_info_manual(${BASALT_INFO_FILE} "${BASALT_PROGRAM_PREFIX}")
  add_custom_target(info_manual ALL DEPENDS ${BASALT_INFO_FILE})
  install(FILES ${BASALT_INFO_FILE} DESTINATION ${CMAKE_INSTALL_INFODIR})
  find_program(BASALT_INSTALL_INFO install-info)
  basalt_installed_dir(BASALT_INSTALLED_INFODIR "${CMAKE_INSTALL_INFODIR}")
  if(BASALT_INSTALL_INFO)
    install(CODE "
      if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        execute_process(COMMAND \"${BASALT_INSTALL_INFO}\" \"--info-dir=${BASALT_INSTALLED_INFODIR}\"
                                \"${BASALT_INSTALLED_INFODIR}/basalt.info\" RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR \"install-info failed on ${BASALT_INSTALLED_INFODIR}/basalt.info\")
        endif()
      endif()")
  else()
    message(WARNING "install-info was not found (Debian package install-info): an installation "
      "gives basalt.info no entry in the directory file of its info directory.")
  endif()
endif()

if(TARGET install_program)
  set(BASALT_COMPLETED_PROGRAM "${BASALT_PROGRAM_PREFIX}install")
  configure_file(${CMAKE_SOURCE_DIR}/completion/install.bash.in
    ${CMAKE_BINARY_DIR}/completion/${BASALT_COMPLETED_PROGRAM} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/completion/${BASALT_COMPLETED_PROGRAM} DESTINATION ${BASALT_COMPLETION_DIR})
endif()

# The last rule: the directories made above get their mode.
install(CODE "
  foreach(dir IN LISTS basalt_made_dirs)
    if(IS_DIRECTORY \"\${dir}\")
      file(CHMOD \"\${dir}\" DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()")

# And the identity of every file this installation made: its place (DESTDIR included)
# and the SHA-256 of its contents, in install_identity.txt beside the manifest, so that
# the uninstall target removes a file only where this tree put it and only while it is
# still the file put there. The brackets of "[" are kept out of the list (see below).
install(CODE "
  string(REPLACE \"[\" \"<open-bracket>\" basalt_files \"\${CMAKE_INSTALL_MANIFEST_FILES}\")
  string(REPLACE \"]\" \"<close-bracket>\" basalt_files \"\${basalt_files}\")
  set(basalt_identity \"\")
  foreach(file IN LISTS basalt_files)
    string(REPLACE \"<open-bracket>\" \"[\" file \"\${file}\")
    string(REPLACE \"<close-bracket>\" \"]\" file \"\${file}\")
    file(SHA256 \"\$ENV{DESTDIR}\${file}\" sum)
    string(APPEND basalt_identity \"\${sum} \$ENV{DESTDIR}\${file}\\n\")
  endforeach()
  file(WRITE \"${CMAKE_BINARY_DIR}/install_identity.txt\" \"\${basalt_identity}\")")

# What this configuration installs, said plainly.
string(REPLACE ";" " " programs "${BASALT_INSTALLED_PROGRAMS}")
string(REPLACE ";" " " pages "${BASALT_INSTALLED_PAGES}")
string(REPLACE ";" " " languages "${BASALT_LANGUAGES}")
message(STATUS "Installed programs: ${programs}")
if(BASALT_WITH_CATALOGUES)
  message(STATUS "Message catalogues: ${languages}")
else()
  message(STATUS "Message catalogues: left out (BASALT_NLS=${BASALT_NLS}); the programs speak English only")
endif()
string(APPEND pages "${BASALT_BRACKET_PAGE}")
if(NOT BASALT_WITH_INSTALL_PAGE)
  set(pages "${pages} (install.1 left out, BASALT_MANPAGES=${BASALT_MANPAGES})")
endif()
message(STATUS "Manual pages: ${pages}")
if(BASALT_WITH_INFO)
  message(STATUS "Info manual: basalt.info")
else()
  message(STATUS "Info manual: left out (BASALT_INFO=${BASALT_INFO})")
endif()
message(STATUS "Bash completion: ${BASALT_COMPLETION_DIR}")

# Removes what the last `cmake --install` of this tree installed, as install_manifest.txt
# lists it, where install_identity.txt says it put each file; a staged installation is
# removed with the same DESTDIR.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -DIDENTITY=${CMAKE_BINARY_DIR}/install_identity.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/basalt_uninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)

# Maintainer targets, run after messages change:
#   pot        extracts every translatable message into po/basalt.pot (left as it is
#              when no message changed);
#   update-po  does that and merges the template into every po/LL.po (needs msgmerge).
add_custom_target(pot
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUTPUT=${CMAKE_SOURCE_DIR}/po/basalt.pot
          -DVERSION=${BASALT_VERSION_STRING}
          -P ${CMAKE_SOURCE_DIR}/cmake/basalt_pot.cmake
  COMMENT "Extracting messages into po/basalt.pot"
  VERBATIM)
set(BASALT_MERGE_COMMANDS "")
if(BASALT_MSGMERGE)
  foreach(po ${BASALT_PO_FILES})
    list(APPEND BASALT_MERGE_COMMANDS
      COMMAND ${BASALT_MSGMERGE} --quiet --update --backup=none --add-location=file ${po}
              ${CMAKE_SOURCE_DIR}/po/basalt.pot)
  endforeach()
else()
  set(BASALT_MERGE_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E echo "update-po needs msgmerge (Debian package gettext), which was not found"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
add_custom_target(update-po ${BASALT_MERGE_COMMANDS}
  COMMENT "Merging po/basalt.pot into the translations"
  VERBATIM)
add_dependencies(update-po pot)

// SPDX-License-Identifier: MIT
// Quoting of user-supplied text inside messages. File names are quoted so that the
// result pasted into a POSIX shell denotes the same bytes; other words get the locale's
// quotation marks and C-like escapes. Results live in numbered slots owned by this
// module, so one message can show two quoted texts without the caller managing memory.
#pragma once

#include <cstddef>
#include <cstdint>

enum quoting_style : int {
    literal_quoting_style,             // "literal"
    shell_quoting_style,               // "shell"
    shell_always_quoting_style,        // "shell-always"
    shell_escape_quoting_style,        // "shell-escape"
    shell_escape_always_quoting_style, // "shell-escape-always"
    c_quoting_style,                   // "c"
    c_maybe_quoting_style,             // "c-maybe"
    escape_quoting_style,              // "escape"
    locale_quoting_style,              // "locale"
    clocale_quoting_style,             // "clocale"
    custom_quoting_style,              // caller-given marks; has no name
};

/// The names of styles 0 to 9, in enumeration order.
extern const char *const quoting_style_names[10];

struct quote_settings {
    quoting_style style;
    int flags;         // no processing options are defined yet: 0
    uint32_t extra[8]; // bit c%32 of word c/32: byte c needs quoting as well
    const char *left_mark;
    const char *right_mark;
};

/// The core: quotes length bytes of text (up to its NUL when length is SIZE_MAX) into
/// buffer as settings say, writing at most size bytes (none when size is 0) and a NUL
/// when room is left. Returns the full quoted length without the NUL, even when it did
/// not fit: a result of size or more means "retry with result + 1 bytes". The marks are
/// used only by custom_quoting_style, which aborts without them.
///
/// A unit is a byte in single-byte locales and a decoded character otherwise; it is
/// printable by isprint/iswprint, except that invisible format characters (zero-width
/// spaces and joiners, direction marks and overrides, the byte-order mark) are escaped
/// like non-printable ones. Each byte of a character cut off by the end of the text is
/// a non-printable unit in every style, even an apostrophe or a backslash. In the shell
/// styles a character one of whose later bytes is [ \ ^ ` or | (GB18030, BIG5) is
/// single-quoted, never put in double quotes.
size_t quote_into_buffer(char *buffer, size_t size, const char *text, size_t length, const quote_settings *settings);

/// Quotes into result slot `slot` (0 <= slot < INT_MAX, else abort) and returns the
/// slot's buffer, valid until the next quoting into that slot. errno is preserved, so
/// names can be quoted between a failing call and its diagnose(). Slot 0 starts with a
/// static 256-byte buffer; a slot's buffer only grows, and results that fit allocate
/// nothing. Ends through memory_exhausted() when the table or a buffer cannot grow.
char *quote_in_slot(int slot, const char *text, size_t length, const quote_settings *settings);

/// quote_in_slot for a NUL-terminated text with {style, no flags, no extra characters}.
/// Aborts for custom_quoting_style.
char *quote_name_in_slot(int slot, quoting_style style, const char *text);

/// File names in messages ("shell-escape-always"); two names use slots 0 and 1.
char *quote_file_name(const char *text);
char *quote_file_name_n(int slot, const char *text);

/// A file name directly followed by a colon ("shell-escape" with ':' also quoted).
char *quote_file_name_colon(const char *text);

/// Other words: option values, keywords, test's operands ("locale").
char *quote_word(const char *text);
char *quote_word_n(int slot, const char *text);

/// The quotation mark for msgid "`" (left) or "'" (right): the catalogue's translation,
/// else by character set (UTF-8, GB18030), else '"' for clocale and '\'' otherwise.
const char *quote_mark(const char *msgid, quoting_style style);

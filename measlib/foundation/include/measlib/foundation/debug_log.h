// Console debug output of the measurement library.
//
// A process-wide switch (off at load) turns on output straight to standard
// output; colour sequences are written only when standard output is a
// terminal.
#pragma once

#include <cstdint>

namespace QvMeasSrv {

void EnableDebugLog();
void DisableDebugLog();
bool IsDebugLogEnabled();

// printf-style; writes the text to standard output when the switch is on
// (no prefix, no line end added).
void DebugLogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As DebugLogPrint, preceded by "(local time)[ DEBUG ] " in bold white and
// followed by the colour reset.
void DebugLogPrintStamped(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Colour codes: 1 red, 2 green, 3 yellow, 4 blue, 5 cyan, 6 and 69 bold
// white, 7 grey, 64-68 the bold forms of 1-5, anything else the reset.
enum DebugLogColorCode : int {
    kDebugColorReset = 0,
    kDebugColorRed = 1,
    kDebugColorGreen = 2,
    kDebugColorYellow = 3,
    kDebugColorBlue = 4,
    kDebugColorCyan = 5,
    kDebugColorBoldWhite = 6,
    kDebugColorGrey = 7,
};

// Log level (0 error, 1 warning, 2 info, 3 debug) to colour code.
int LevelToColor(int level);

// Writes the escape sequence of the colour code when standard output is a
// terminal; nothing otherwise. Never throws.
void DebugLogColor(int color) noexcept;

// Whether descriptor 1 is a terminal; asked once, then remembered.
bool IsStdoutTerminal() noexcept;

}  // namespace QvMeasSrv

// Test hooks of the console debug log.
#pragma once

namespace QvMeasSrv::DebugLogInternal {

// Escape sequence of a colour code (the reset sequence for unknown codes).
const char* ColorSequence(int color) noexcept;

// Overrides the remembered terminal answer: -1 ask again, 0 no, 1 yes.
void SetStdoutTerminalAnswer(int answer) noexcept;

}  // namespace QvMeasSrv::DebugLogInternal

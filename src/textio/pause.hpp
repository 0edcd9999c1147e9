#pragma once

namespace textio {

// Shows the pause prompt, reads one reply line and, when the trimmed reply
// has two or more characters, runs it through the command interpreter.
void pause_console();

}  // namespace textio

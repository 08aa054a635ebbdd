#pragma once
// The running process's guard over its own memory: the password, the token and the session's
// cookies it holds must not be written out by the system when it crashes, nor be read by
// another process of the same user through the debugging interfaces.

namespace tidewell::process {

// Turns core dumps off for the rest of this process's life, and for the programs it starts:
// a crash leaves no core file, wherever the system would send one, and (where the system has
// such a flag) the process is marked as one that others may not inspect. Call it first thing
// in main, before any secret is read. What the system refuses is passed over: the program
// runs on as before. Never throws.
void disable_core_dumps();

}  // namespace tidewell::process

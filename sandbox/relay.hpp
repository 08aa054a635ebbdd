#pragma once
// The stand-in chat relay: listens on loopback and plays a script of writes, pauses and
// closes on every connection it accepts, so the bridge can be tried against each wire case.

// Runs the relay; argv[0] is the subcommand word ("relay"). Options:
//   --port P           port to listen on (default 0: any free port)
//   --script FILE      a JSON script (below)
//   --messages N       instead of a script: N chat messages, one per write, then stay open
//   --interval-ms M    the pause before each generated message (default 1000)
// A script is either one array of steps played on every connection, or
// {"connections": [[steps of connection 0], [steps of connection 1], ...]}, where connections
// past the last list play the last one. Steps: {"send": "text"} (one write of the text),
// {"send_hex": "c3 28"} (one write of raw bytes), {"sleep_ms": N}, {"close": true} (close the
// connection and stop its script), {"reset": true} (abort the connection with a reset).
// A connection whose script ends without a close stays open until the peer closes it.
// Standard output, one flushed line each: "RELAY=127.0.0.1:PORT", then "READY" once
// listening, "CONNECTION i" when connection i (from 0) is accepted, "CLOSED i" when it ends.
// Returns 2 for bad arguments or an unreadable script, 1 when the port cannot be bound;
// otherwise serves until the process is killed.
int relay_main(int argc, char** argv);

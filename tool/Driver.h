// The entry of quarn: start-up, options, command dispatch and `check`.
#pragma once

namespace quarn {

// Runs one quarn command line and gives the exit status: 0 on success, 10
// for an unknown command, a missing or unknown argument, or a called service
// that does not exist, 20 when no service manager answers (then nothing but
// that one error line is written). Before it returns it flushes aout; when
// any write to standard output failed, it writes "quarn: cannot write the
// output: " and the system's reason to aerr and gives 1, whatever the
// command's own status. Obtains the service manager and flushes
// the C standard output stream before anything else. Options (-h, -?, or any
// letter) bring the usage text with status 0; parsing stops at the first
// non-option, whatever the environment.
int runQuarn(int argc, char** argv);

}  // namespace quarn

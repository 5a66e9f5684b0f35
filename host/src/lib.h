#pragma once

namespace velmar {

struct App;
class Facilities;

// Sets up logging, the shared state, the dispatcher and the shell, then hands the main thread to
// the shell's event loop. Does not return: the process ends with the loop's exit status.
[[noreturn]] void run(int argc, char** argv);

// Runs once when the loop is ready: starts the local bridge and the disk-image check.
void setup_hook(const App& app, Facilities& facilities);

}  // namespace velmar

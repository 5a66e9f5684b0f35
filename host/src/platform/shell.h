#pragma once
// The seam between the host and the desktop shell (window, web view, scheme, facilities). The
// command modules never see what is behind it; the GTK/WebKit backend lives in platform/gtk/.
#include "app_config.h"
#include "assets.h"
#include "channel.h"
#include "events.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmar::platform {

struct ShellOptions {
  bool automation = false;  // started by a WebDriver session (end-to-end tests)
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Where host events go; thread-safe.
  virtual EventSink& events() = 0;
  // The shell's page-callable facilities; main thread only.
  virtual Facilities& facilities() = 0;

  // Creates window "main" with its page, then calls `setup` once the loop is ready and before
  // any page call is handled, then runs the loop until the application quits. Returns the exit
  // status; an error text when the window cannot be created.
  virtual int run(Channel& channel, const std::function<void()>& setup) = 0;
};

// Builds the shell's runtime; nothing and `error` set when it cannot be built.
std::unique_ptr<Shell> create_shell(const AppConfig& config, const AssetTable& assets, const ShellOptions& options,
                                    std::string& error);

}  // namespace velmar::platform

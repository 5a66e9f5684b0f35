#include "lib.h"

#include "app.h"
#include "app_config.h"
#include "assets.h"
#include "channel.h"
#include "commands.h"
#include "dispatcher.h"
#include "local_bridge.h"
#include "logging.h"
#include "move_to_applications.h"
#include "platform/linux/move_platform.h"
#include "platform/shell.h"
#include "pty_cmd.h"
#include "state.h"
#include "updater.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace velmar {
namespace {

constexpr std::size_t kConfigStack = std::size_t{8} * 1024 * 1024;

[[noreturn]] void quit(int status) {
  logging::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still be running: end without static destructors under them.
  _exit(status);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  quit(1);
}

struct ConfigJob {
  AppConfig config;
  bool ok = false;
};

void* build_config(void* p) {
  auto* job = static_cast<ConfigJob*>(p);
  try {
    job->config = build_app_config();
    job->ok = true;
  } catch (...) {
    job->ok = false;
  }
  return nullptr;
}

// Built on its own thread with a large stack, then joined.
AppConfig configuration() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  ConfigJob job;
  pthread_t thread{};
  int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "gen-config");
  pthread_join(thread, nullptr);
  if (!job.ok) {
    std::fprintf(stderr, "the generated configuration failed during its creation\n");
    quit(101);
  }
  return std::move(job.config);
}

}  // namespace

void setup_hook(const App& app, Facilities& facilities) {
  local_bridge::start(app);
  // Asked on the main thread through the shell's dialog facility; on Linux the check never gets
  // that far, as no executable lies on a disk-image volume.
  static LinuxMovePlatform move_platform([&facilities](const move_to_applications::DialogRequest& r,
                                                       std::function<void(bool)> answer) {
    Json args = Json{{"message", r.message},
                     {"title", r.title},
                     {"kind", r.kind == move_to_applications::DialogKind::Error ? "error" : "info"}};
    args["buttons"] = r.cancel_label ? Json{{"ok", r.ok_label}, {"cancel", *r.cancel_label}} : Json{{"ok", r.ok_label}};
    facilities.call("dialog|message", args, Reply([answer = std::move(answer)](const CommandResult& res) {
                      answer(res.ok() && res.value().is_boolean() && res.value().get<bool>());
                    }));
  });
  move_to_applications::prompt_if_running_from_dmg(move_platform);
}

void run(int argc, char** argv) {
  // Calls and events of a few MiB are allocated and freed many times a second. glibc would give
  // such blocks back to the kernel on every free, and faulting fresh pages in again costs more here
  // than the copies themselves; a few MiB kept for reuse bound what stays after a large one.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  const char* no_color = std::getenv("NO_COLOR");
  auto color = (no_color && *no_color) ? logging::Color::Never : logging::Color::Auto;
  if (auto why = logging::init(logging::filter_from_env(), color)) fail("Unable to install global subscriber: " + *why);

  {
    // Recorded before anything can replace the install folder under the running process.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      updater::record_executable(exe);
      updater::clean_leftovers(updater::install_dir_of(exe));
    }
  }

  platform::ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;

  // Lives for the whole process; never destroyed (threads may use it until _exit).
  auto* state = new SharedState();
  AppConfig* config = new AppConfig(configuration());

  std::string error;
  auto shell = platform::create_shell(*config, embedded_assets(), options, error);
  if (!shell) fail("error while running Velmar: " + error);

  auto* app = new App();
  app->events = &shell->events();
  app->identifier = config->product.identifier;
  app->config_dir = default_config_dir(app->identifier);

  auto* dispatcher = new Dispatcher(command_catalogue(), *state, *app);
  // End-to-end tests hand the real token to hostile pages to show it is not what keeps them out;
  // a WebDriver session can run any script in the page anyway, so this gives it nothing more.
  std::string token = random_token();
  if (const char* fixed = std::getenv("VELMAR_AUTOMATION_TOKEN");
      options.automation && fixed && std::strlen(fixed) >= 32)
    token = fixed;
  auto* channel = new Channel(*config, *dispatcher, shell->facilities(), std::move(token));
  channel->on_new_document = [state] { pty_hang_up_all(*state); };

  auto* facilities = &shell->facilities();
  int status = shell->run(*channel, [app, facilities] { setup_hook(*app, *facilities); });
  quit(status);
}

}  // namespace velmar

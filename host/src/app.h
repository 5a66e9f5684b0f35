#pragma once
// The application handle that handlers receive: where events go and where the application's
// folders are. It never carries a display; the platform layer fills it in.
#include "events.h"

#include <filesystem>
#include <string>

namespace velmar {

struct App {
  EventSink* events = nullptr;
  std::string identifier;              // the application identifier
  std::filesystem::path config_dir;    // $XDG_CONFIG_HOME/<identifier>
  std::filesystem::path resource_dir;  // shipped resources (packages/ and so on)

  template <typename Record>
  void emit(std::string_view name, const Record& record) const {
    if (events) events->emit(name, to_json(record));
  }
};

// $XDG_CONFIG_HOME/<identifier>, or ~/.config/<identifier> when the variable is unset or empty.
std::filesystem::path default_config_dir(const std::string& identifier);

}  // namespace velmar

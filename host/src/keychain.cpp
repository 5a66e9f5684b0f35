/*
 * Gives the page's commands and the host's own code access to the system credential store, limited
 * to services under the application's identifier. Each path runs entry_fault before it touches the
 * store. Beside the secrets, every service has an index, a JSON array of account names kept as an
 * entry of its own under kIndexAccount. Storing or deleting a secret leaves the index alone: it
 * changes only through keychain_index_add and keychain_index_remove, and keychain_list reports
 * only what it holds.
 */
#include "keychain.h"

#include "json_limits.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {
namespace {

// Built in place: GCC 12 reports a bogus out-of-bounds copy at -O2 for `std::string(...) + "..."`
// moved into the optional once <string> comes from a precompiled header.
std::optional<std::string> entry_error(std::string_view what) {
  std::optional<std::string> text(std::in_place, "keychain entry: ");
  *text += what;
  return text;
}

// Refuses what the store would refuse (empty attributes) and, since the page can name any
// service, everything outside the application's own namespace.
std::optional<std::string> entry_fault(const App& app, const std::string& service, const std::string& account) {
  if (service.empty()) return entry_error("service cannot be empty");
  if (account.empty()) return entry_error("account cannot be empty");
  const std::string prefix = app.identifier + ":";
  // The colon belongs to the prefix, so the identifier "app" admits "app:x" but not "apple:x". An
  // empty identifier is refused outright, as its prefix would be a bare ":" that any service
  // starting with a colon matches.
  if (app.identifier.empty() || service.compare(0, prefix.size(), prefix) != 0)
    return entry_error("service is outside this application's namespace");
  return std::nullopt;
}

Expected<std::vector<std::string>> parse_index(const std::string& text) {
  auto parsed = parse_json_bounded_verbose(text, "index");
  if (!parsed) return err(parsed.error());
  const Json& j = *parsed;
  // Needed before the loop, which would also run over an object's values and take {"a":"b"} for a
  // list.
  if (!j.is_array()) return err("the index is not a JSON array");
  std::vector<std::string> names;
  for (const auto& v : j) {
    // One wrong item fails the whole index. Skipping it would make the next edit write the list
    // back without it.
    if (!v.is_string()) return err("the index holds a value that is not a string");
    names.push_back(v.get<std::string>());
  }
  return names;
}

// dump() throws on a string that is not valid UTF-8; that becomes an error here, before anything
// is written.
Expected<std::string> encode_index(const std::vector<std::string>& names) {
  try {
    return Json(names).dump();
  } catch (const Json::exception& e) {
    return err(e.what());
  }
}

enum class IndexEdit { Add, Remove };

// Reads the whole list, changes it and writes it back whole. Any failure before the write leaves
// the stored index as it was.
CommandResult edit_index(CommandContext& ctx, IndexEdit edit) {
  const auto service = ctx.args.text("service");
  const auto account = ctx.args.text("account");
  if (auto fault = entry_fault(ctx.app, service, account)) return err(*fault);
  if (auto fault = entry_fault(ctx.app, service, kIndexAccount)) return err(*fault);
  auto& store = system_credential_store();
  auto current = store.read(service, kIndexAccount);
  if (!current) return err("index read: " + current.error());
  // With no index there is nothing to remove, and none is created. Add goes on with an empty list
  // instead.
  if (!*current && edit == IndexEdit::Remove) return ok_null();
  std::vector<std::string> names;
  if (*current) {
    auto parsed = parse_index(**current);
    if (!parsed) return err("index parse: " + parsed.error());
    names = std::move(*parsed);
  }
  if (edit == IndexEdit::Add) {
    // A name already listed counts as success without a write, so adding twice does not duplicate
    // it.
    if (std::find(names.begin(), names.end(), account) != names.end()) return ok_null();
    names.push_back(account);
  } else {
    auto before = names.size();
    // Takes out every copy of the name; an unchanged size means it was not there, and the write is
    // skipped. Removing the last name stores "[]" rather than deleting the index entry.
    std::erase(names, account);
    if (names.size() == before) return ok_null();
  }
  auto encoded = encode_index(names);
  if (!encoded) return err("index encode: " + encoded.error());
  auto written = store.write(service, kIndexAccount, *encoded);
  if (!written) return err("index write: " + written.error());
  return ok_null();
}

}  // namespace

// Has two layers: an error means the call was refused or the store failed, while an empty optional
// inside a success means there is no such entry.
Expected<std::optional<std::string>> keychain_read(const App& app, const std::string& service,
                                                   const std::string& account) {
  if (auto fault = entry_fault(app, service, account)) return err(*fault);
  auto value = system_credential_store().read(service, account);
  if (!value) return err("keychain get: " + value.error());
  return value;
}

Expected<Done> keychain_write(const App& app, const std::string& service, const std::string& account,
                              const std::string& secret) {
  if (auto fault = entry_fault(app, service, account)) return err(*fault);
  auto done = system_credential_store().write(service, account, secret);
  if (!done) return err("keychain set: " + done.error());
  return done;
}

Expected<Done> keychain_remove(const App& app, const std::string& service, const std::string& account) {
  if (auto fault = entry_fault(app, service, account)) return err(*fault);
  auto removed = system_credential_store().remove(service, account);
  if (!removed) return err("keychain delete: " + removed.error());
  // Whatever a successful remove returns is dropped, so the caller learns only that it did not
  // fail.
  return Done{};
}

CommandResult keychain_get(CommandContext& ctx) {
  auto value = keychain_read(ctx.app, ctx.args.text("service"), ctx.args.text("account"));
  if (!value) return err(value.error());
  // A missing entry answers null, which keeps it apart from a secret that is an empty string.
  return *value ? Json(**value) : Json(nullptr);
}

CommandResult keychain_set(CommandContext& ctx) {
  auto done = keychain_write(ctx.app, ctx.args.text("service"), ctx.args.text("account"), ctx.args.text("secret"));
  if (!done) return err(done.error());
  return ok_null();
}

CommandResult keychain_delete(CommandContext& ctx) {
  auto done = keychain_remove(ctx.app, ctx.args.text("service"), ctx.args.text("account"));
  if (!done) return err(done.error());
  return ok_null();
}

CommandResult keychain_list(CommandContext& ctx) {
  const auto service = ctx.args.text("service");
  if (auto fault = entry_fault(ctx.app, service, kIndexAccount)) return err(*fault);
  auto current = system_credential_store().read(service, kIndexAccount);
  if (!current) return err("keychain list: " + current.error());
  Json out = Json::array();
  // A service without an index lists as an empty array, not as an error.
  if (!*current) return out;
  auto names = parse_index(**current);
  if (!names) return err("keychain index parse: " + names.error());
  for (const auto& name : *names) {
    Json summary = Json::object();
    summary["account"] = name;
    // Set for every name in the index without reading the entry itself, so it does not prove that
    // a secret is stored.
    summary["has_value"] = true;
    out.push_back(std::move(summary));
  }
  return out;
}

CommandResult keychain_index_add(CommandContext& ctx) { return edit_index(ctx, IndexEdit::Add); }

CommandResult keychain_index_remove(CommandContext& ctx) { return edit_index(ctx, IndexEdit::Remove); }

}  // namespace velmar

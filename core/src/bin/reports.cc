// "games", "status" and "check": one JSON document each.
#include "api/game_status.h"
#include "api/token_store.h"
#include "app/update_check.h"
#include "bin/cli.h"
#include "catalogue/game_folders.h"

namespace hd::cli {
namespace {

// nlohmann turns a braced list into an object when each element is a pair that starts with a
// string; an entry of another shape would turn the whole result into an array.
nlohmann::json you_json(const You& you) {
  return {{"channels", you.channels},
          {"grade", you.grade},
          {"install", you.install},
          {"tester", you.tester},
          {"visible", you.visible}};
}

// An absent text becomes null, so the key stays in the document and readers can rely on it.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json status_json(const GameStatus& status) {
  return {{"account",
           {{"displayName", optional_text(status.account.displayName)},
            {"email", status.account.email},
            {"id", status.account.id},
            {"verified", status.account.verified}}},
          {"channels", status.channels},
          {"expiresAt", status.expiresAt ? nlohmann::json(*status.expiresAt) : nullptr},
          {"grade", status.grade}};
}

}  // namespace

Status list_games(const App& app) {
  // Made an array explicitly: a default json value is null, and without a catalogue the output has
  // to be an empty list.
  nlohmann::json games = nlohmann::json::array();
  if (app.catalogue) {
    for (const Game& game : app.catalogue->games) {
      // Bytes that are not UTF-8 come out as replacement characters (dump_json).
      games.push_back({{"id", game.id},
                       {"installDir", game_install_dir(app.settings, game).string()},
                       {"name", game.name},
                       {"state", game.state},
                       {"you", you_json(game.you)}});
    }
  }
  print_json({{"games", games}, {"signedIn", app.api.token().has_value()}});
  return ok_status();
}

Status report_status(App& app, const Game& game) {
  // Read before the request, so the report tells whether a token was held at the start, even if a
  // 401 then removes it.
  bool signed_in = app.api.token().has_value();
  // Stays null when the request fails for whatever reason. The command still prints its document
  // and succeeds, and a 401 reply alone also clears the stored token; a failed connection leaves
  // the user signed in.
  nlohmann::json server = nullptr;
  Result<GameStatus> status = fetch_game_status(app.api, game.id);
  if (status.ok()) {
    server = status_json(status.value());
  } else if (const ApiError* api = status.error().find<ApiError>();
             api != nullptr && api->variant == ApiError::Variant::Api && api->status == 401) {
    (void)set_token(app.api, app.environment(), std::nullopt);
  }
  print_json({{"game", game.id}, {"server", server}, {"signedIn", signed_in}});
  return ok_status();
}

// Unlike the status report, a failed check is returned as the command's error and no JSON is
// printed.
Status report_update_check(const App& app, const Game& game) {
  ASSIGN_OR_RETURN(UpdateCheck check, check_update(app, game));
  print_json({{"build", check.build},
              {"channel", check.channel},
              {"installed", optional_text(check.installed)},
              {"needed", check.needed},
              {"notes", optional_text(check.notes)},
              {"total_bytes", check.total_bytes}});
  return ok_status();
}

}  // namespace hd::cli

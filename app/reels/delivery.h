// Production and delivery: the context of one run, the last step of every
// render, and the sending of a finished video to Telegram.
//
// A reel or the weekly movie is rendered straight into its final place by
// its render step; when the profile asks for it, the file is then sent to
// the player's chat. A video too large for a bot is sent as a smaller copy
// made for the purpose (720x1280) in a ".telegram-*" folder of the cache,
// removed again on every way out.
//
// The bot's token and chat come from ORVANE_BOT_TOKEN and ORVANE_CHAT_ID at
// each delivery and are never stored.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/base/failure.h"
#include "app/internal/cloud/services.h"
#include "app/store/profile.h"

namespace orvane {

// The files of the Steam match-list tool beside the program and what they
// must be: the zembrak folder, the three files' SHA-256 digests (64
// lower-case hex digits; an empty digest never matches) and how long the
// tool may run.
struct steamTool {
  std::string folder;  // empty: <program folder>/zembrak
  std::string runnerDigest, apiDigest, appidDigest;
  std::chrono::milliseconds timeout{60000};
};
// The digests this program was built with (empty when the build names none).
steamTool shippedSteamTool();

// One run's context, built once and shared by everything the run does. The
// folders' `out` may be narrowed to the player's subfolder (library), a run
// changes the profile's limit and mode after it is built.
struct production : paths, preferences {
  std::string playerID;  // the SteamID64 whose matches are processed
  serviceConfig services;
  steamTool tool;
  // The optional service's client; only a build with a service has one.
  std::shared_ptr<cloud::Client> remote;

  // Runs `render`, which writes `dest`; when that succeeded and the profile
  // asks for it, delivers the file. A failed delivery keeps the file and is
  // "Ролик сохранён. Telegram: %w". (The render step and the delivery are
  // what the callers call the export.)
  status exportVideo(const std::string& dest, const std::function<status()>& render) const;
  // Sends an existing video to the player's chat: captioned with its name
  // without ".mp4"; re-encoded first when larger than the bot takes.
  status deliver(const std::string& video) const;
};

// The production of a run: the player from the profile (or the machine's
// Steam account), refused in the squad mode when the player is among the
// friends ("Убери свой SteamID из списка друзей").
result<std::shared_ptr<production>> makeProduction(const paths& folders, const preferences& profile,
                                                   const serviceConfig& services = {},
                                                   const steamTool& tool = shippedSteamTool());

}  // namespace orvane

// Demos that come in besides Steam's: a file the user imports in the
// desktop mode, and the player's latest FACEIT matches, fetched before each
// run with the credentials FACEIT_DATA_KEY and FACEIT_DOWNLOAD_TOKEN (read
// from the environment at each use, never stored).
//
// Both end in importDemo: at most 2 GiB, decompressed when needed, checked
// to be a complete CS2 demo and placed in cache/demos without ever
// replacing a stored demo. Its temporary files (".incoming-", ".verified-")
// are dot-named, so a reader of the folder never takes one for a demo, and
// a final name only ever appears complete.
//
// The credentials and FACEIT's signed download links are bearer secrets:
// every failure of a FACEIT request has a fixed text, never the transport's
// (which names the address), and nothing here logs an address or header.
//
// [SECTION] Import  importDemo
// [SECTION] FACEIT  faceitAPI, faceitConfig
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/failure.h"
#include "app/base/stream.h"
#include "app/internal/cloud/services.h"
#include "app/store/profile.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Import
//-----------------------------------------------------------------------------
// Stores the demo read from `body` in cache/demos and returns its name:
// `name` when given (a bare name ending in ".dem", without "\" or ":";
// else "Неверное имя записи"), otherwise "import-<24 hex digits of its
// SHA-256>.dem". `modified` (when not zero) becomes the file's times.
// Failures: "Демка больше 2 ГиБ", the decompressor's, "Нужна полная
// серверная демка CS2", "По этому имени уже есть повреждённая или
// недоступная запись" (a complete demo of that name is kept and is success).
result<std::string> importDemo(const paths& folders, byteSource& body, const std::string& name,
                               std::chrono::system_clock::time_point modified = {});

//-----------------------------------------------------------------------------
// [SECTION] FACEIT
//-----------------------------------------------------------------------------
// One item of a player's match history.
struct faceitMatch {
  std::string ID;    // "match_id"
  std::int64_t End = 0;  // "finished_at", Unix seconds
};

struct faceitAPI {
  std::string dataKey;        // FACEIT_DATA_KEY: the data API
  std::string downloadToken;  // FACEIT_DOWNLOAD_TOKEN: the download API
  serviceConfig services;     // FACEIT's base, the link domains, time-outs, transport

  // GET <base><path> with the data key, or with `body` a POST of it as JSON
  // with the download token; the reply of status 200 decoded into `reply`.
  // "Нет доступа к FACEIT API. Добавь скачанную демку через «Импорт»" when
  // that credential is empty (nothing is sent), "Нет подключения к FACEIT"
  // without an answer, "FACEIT ответил HTTP %d. Проверь привязку Steam и
  // доступ к демкам" for another status.
  status request(const std::string& path, const nlohmann::ordered_json* body,
                 nlohmann::ordered_json& reply) const;
  // The player's last four FACEIT CS2 matches, in the reply's order.
  result<std::vector<faceitMatch>> history(const std::string& steamID) const;
  // The signed download address of a match's demo; empty when it has none.
  result<std::string> signedLink(const std::string& matchID) const;
  // Fetches the player's FACEIT demos that cache/demos lacks; the failures
  // of the matches, joined by lines (the others are still fetched).
  status sync(const std::string& steamID, const paths& folders) const;
  // One match's demo into cache/demos as `name`, with the finish time.
  status fetch(const std::string& matchID, std::int64_t end, const paths& folders,
               const std::string& name) const;
};

// The API with the credentials from the environment, now.
faceitAPI faceitConfig(const serviceConfig& services = {});

// Whether `id` can be a FACEIT player or match id.
bool validFaceitID(const std::string& id);
// Whether `address` may be a signed demo link: https, no user part or
// port, a host below one of `domains` (after a dot).
bool faceitDemoLink(const std::string& address, const std::vector<std::string>& domains);

}  // namespace orvane

// Playback control's costs, in process, median of several turns:
//   - stage 0 of a playing frame as playback control sees it
//     (UpdatePlaybackState and UpdateCameraLock) with 10 players, a camera
//     lock and a loop, beside the plain frame (no lock, no loop) and one
//     listing of the players by itself;
//   - LoadTimeline of 24 rounds and 200 kills beside a bare parse of the
//     same file by the JSON library.
// The players come from the list playback control is given (the test seam),
// so the figure is playback control's own work around one listing.
//
//   bench_playback [iterations]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/later.h"
#include "core/log.h"
#include "json/json.h"
#include "playback/control.h"
#include "playback/timeline.h"

namespace {

vexo::PlayerControllerInfo fixedPlayers[10];
int ListTen(vexo::PlayerControllerInfo* out) {
  for (int i = 0; i < 10; ++i) out[i] = fixedPlayers[i];
  return 10;
}

template <typename Fn>
double MedianMicros(int iterations, Fn fn) {
  std::vector<double> turns;
  for (int turn = 0; turn < 7; ++turn) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) fn(i);
    turns.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                        .count() /
                    iterations);
  }
  std::sort(turns.begin(), turns.end());
  return turns[turns.size() / 2];
}

// Stage 0 of playing frame i, as the frame hook hands it over.
void PlayingFrame(int i) {
  vexo::DemoFrameState s;
  s.tick = 1000 + i % 200;
  s.totalTicks = 200000;
  s.levelName = "de_mirage";
  vexo::UpdatePlaybackState(s);
  vexo::UpdateCameraLock(s.tick);
}

std::string TimelineText() {
  std::string text = R"({"checksum": "bench", "roundDurationSeconds": 115, "rounds": [)";
  for (int r = 0; r < 24; ++r) {
    char round[512];
    std::snprintf(round, sizeof round,
                  R"(%s{"startTick": %d, "freezeTimeEndTick": %d, "endTick": %d, "winnerSide": %d,)"
                  R"( "endReason": 9, "teamA": {"name": "Team Alpha", "side": 2, "score": %d,)"
                  R"( "economyType": "full"}, "teamB": {"name": "Team Bravo", "side": 3, "score": %d,)"
                  R"( "economyType": "eco"}})",
                  r ? "," : "", r * 8000, r * 8000 + 1280, r * 8000 + 7000, 2 + r % 2, r / 2, r - r / 2);
    text += round;
  }
  text += R"(], "kills": [)";
  for (int k = 0; k < 200; ++k) {
    char kill[512];
    std::snprintf(kill, sizeof kill,
                  R"(%s{"tick": %d, "killerSide": 2, "victimSide": 3, "killerSteamId": "7656119800000%04d",)"
                  R"( "victimSteamId": "7656119800001%04d", "killerName": "Player %d",)"
                  R"( "victimName": "Player %d", "weaponName": "ak47", "isHeadshot": %s,)"
                  R"( "penetratedObjects": %d})",
                  k ? "," : "", k * 950, k % 10, (k + 3) % 10, k % 10, (k + 3) % 10,
                  k % 3 ? "false" : "true", k % 7 == 0);
    text += kill;
  }
  text += R"(], "bombPlants": [{"tick": 5000, "site": "A", "planterSteamId": "76561198000000001"}],)"
          R"( "highlights": [{"startTick": 100, "endTick": 900, "steamId": "76561198000000001",)"
          R"( "side": 2, "playerName": "Player 1", "eventCount": 3}], "lowlights": []})";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "vexo-bench-playback";
  fs::create_directories(dir);
  fs::current_path(dir);

  for (int i = 0; i < 10; ++i) {
    fixedPlayers[i].entityIndex = i + 2;
    fixedPlayers[i].steamId = 76561198000000000ull + uint64_t(i);
    std::snprintf(fixedPlayers[i].name, sizeof fixedPlayers[i].name, "Player %d", i);
    fixedPlayers[i].team = 2 + i % 2;
  }
  vexo::playbackListPlayers = &ListTen;

  // The plain frame: no lock, no loop.
  const double plain = MedianMicros(iterations, PlayingFrame);
  vexo::PlayerControllerInfo list[64];
  const double listing = MedianMicros(iterations, [&](int) { (void)vexo::ListedPlayers(list); });
  // The locked player is spectated (the usual case), the loop is set
  // beyond the ticks played.
  vexo::spectatedSteamId = fixedPlayers[4].steamId;
  vexo::lockedSteamId = fixedPlayers[4].steamId;
  vexo::loopStartTick = 50000;
  vexo::loopEndTick = 60000;
  const double locked = MedianMicros(iterations, PlayingFrame);
  std::printf("stage-0 frame, 10 players, camera lock and loop: %.3f us\n", locked);
  std::printf("plain frame: %.3f us, one ListPlayers: %.3f us, plain + 1.2 x ListPlayers: %.3f us\n",
              plain, listing, plain + 1.2 * listing);

  const std::string text = TimelineText();
  {
    std::ofstream out("bench.dem.timeline.json", std::ios::binary);
    out << text;
  }
  vexo::StartFreshLog();
  const int files = iterations / 20 > 50 ? iterations / 20 : 50;
  const double load = MedianMicros(files, [](int) { vexo::LoadTimeline("bench.dem"); });
  const double parse = MedianMicros(files, [](int) {
    std::FILE* f = std::fopen("bench.dem.timeline.json", "rb");
    const vexo::Json document = vexo::Json::parse(f);
    std::fclose(f);
    (void)document;
  });
  vexo::CloseLogFile();
  std::printf("LoadTimeline (%zu bytes, 24 rounds, 200 kills): %.1f us; bare parse: %.1f us; ratio %.2f\n",
              text.size(), load, parse, load / parse);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}

// The settings file, the panel positions and the gameinfo.gi restore.
#include "core/settings.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "core/console.h"
#include "core/convars.h"
#include "core/core.h"
#include "core/later.h"
#include "core/log.h"
#include "core/platform.h"
#include "overlay/host.h"

namespace vexo {

bool positionSyncGuard = false;
bool (*settingsExecute)(const char* text) = nullptr;
bool (*settingsReadPair)(const char* name, float* x, float* y) = nullptr;

namespace {

// The snapshot last loaded or written (game thread).
Json lastSettings;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File Open(const std::string& path, const char* mode) {
  return File(platform::OpenFile(path, mode), &std::fclose);
}

std::string SettingsPath() { return gameDirectory + "/csgo/cfg/vexo_settings.json"; }

bool Execute(const char* text) {
  if (settingsExecute) return settingsExecute(text);
  return ExecuteConsoleTextNow(text);
}

bool ReadPair(const char* name, float* x, float* y) {
  if (settingsReadPair) return settingsReadPair(name, x, y);
  return ReadGameConVarPair(name, x, y);
}

// Sets a variable of ours from a value of our own formatting: only the
// fixed names below and numbers reach the console, never text of the file.
void SetVariable(const char* name, const char* format, double a, double b = 0) {
  char value[96];
  // A format with a single conversion, such as "%.0f", leaves `b` unread, which snprintf allows.
  // With "%.9g %.9g", 0.5 and 0.25 become "0.5 0.25".
  std::snprintf(value, sizeof value, format, a, b);
  char text[160];
  std::snprintf(text, sizeof text, "%s %s", name, value);
  Execute(text);
}

struct PositionKey {
  const char* key;
  OverlayPanel panel;
};
// The variable's name doubles as the key in the JSON file, so the snapshot, ApplySettings and
// SyncOverlayPositions all walk this one table. A panel added here also needs its own branch in
// WantedPosition and OnPanelPositionSet, whose last case takes whatever panel is left over.
constexpr PositionKey kPositions[] = {
    {kButtonsOverlayPosVar, OverlayPanel::kButtons},
    {kPlaybackOverlayPosVar, OverlayPanel::kPlaybackPanel},
    {kVoiceIndicatorPosVar, OverlayPanel::kVoiceIndicator},
};

// Where a panel is or is about to be: a pending request, else its current
// position.
void WantedPosition(OverlayPanel panel, float* x, float* y) {
  if (panel == OverlayPanel::kButtons) {
    *x = buttonsOverlayX.load();
    *y = buttonsOverlayY.load();
    return;
  }
  const PanelPlacement& p =
      panel == OverlayPanel::kPlaybackPanel ? playbackPanelPlacement : voiceIndicatorPlacement;
  if (p.requestPending.load() != 0) {
    *x = p.requestedX.load();
    *y = p.requestedY.load();
  } else {
    *x = p.currentX.load();
    *y = p.currentY.load();
  }
}

// NaN fails both comparisons and comes back as NaN, so a caller has to test for finite values
// first. 1.4 gives 1 and -0.2 gives 0.
float Clamp01(float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; }

// Writes `bytes` to `path` through `path`.tmp renamed over it; false, with
// neither file changed nor the temporary left behind, when any step fails.
bool WriteReplacing(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  bool written = false;
  // Binary mode keeps the bytes as they are; text mode on Windows would turn the CR LF of the
  // settings text into CR CR LF.
  if (File out = Open(temporary, "wb")) {
    written = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size() &&
              std::fflush(out.get()) == 0;
    // Buffered data can still fail to reach the file at the close, so its result counts too.
    // release() keeps the deleter from closing a second time, and fclose stands before `written`
    // so that it runs even after a failed write. The file is closed by the time it is renamed.
    written = std::fclose(out.release()) == 0 && written;
  }
  if (written && platform::ReplaceFile(temporary, path)) return true;
  platform::RemoveFile(temporary);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] The settings file
// ---------------------------------------------------------------------------
Json BuildSettingsSnapshot() {
  Json s = Json::object();
  s[kButtonsOverlayVar] = buttonsOverlayEnabled.load();
  s[kVoiceIndicatorVar] = voiceIndicatorEnabled.load();
  s[kMatchTimelineVar] = matchTimelineEnabled.load();
  s[kRoundTimelineVar] = roundTimelineEnabled.load();
  s[kRoundTimelineSpectatedOnlyVar] = roundTimelineSpectatedOnly.load();
  s[kFollowKillerVar] = followKiller.load();
  s[kTooltipsVar] = tooltipsEnabled.load();
  s[kBackgroundOpacityVar] = double(backgroundOpacity.load());
  s[kOverlayScaleVar] = double(overlayScale.load());
  s[kAutoHideDelayVar] = double(autoHideDelay.load());
  s[kSkipSecondsVar] = int64_t(skipSeconds.load());
  for (const PositionKey& p : kPositions) {
    float x, y;
    WantedPosition(p.panel, &x, &y);
    s[p.key] = Json::array({double(x), double(y)});
  }
  return s;
}

// Line feeds inside a JSON string are escaped in the dump, so each one met here is a line break of
// the layout and gets its CR.
std::string SettingsFileText(const Json& snapshot) {
  const std::string dump = snapshot.dump(2);
  std::string text;
  text.reserve(dump.size() + 64);
  for (char c : dump) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

// `x` and `y` are written only when the result is true. Their range isn't checked here;
// ApplySettings tests that both are finite before it uses them.
bool ReadSettingsPosition(const Json& settings, const char* key, float* x, float* y) {
  if (!settings.is_object()) return false;
  const auto found = settings.find(key);
  if (found == settings.end() || !found->is_array() || found->size() != 2) return false;
  const Json& a = (*found)[0];
  const Json& b = (*found)[1];
  if (!a.is_number() || !b.is_number()) return false;
  *x = float(a.get<double>());
  *y = float(b.get<double>());
  return true;
}

// Each value goes through the console, so the variable's own handling runs as it would for typed
// text. positionSyncGuard is not set here, which is what lets a position from the file move its
// panel through OnPanelPositionSet.
void ApplySettings(const Json& settings) {
  if (!settings.is_object()) return;
  auto member = [&](const char* key) -> const Json* {
    const auto found = settings.find(key);
    return found == settings.end() ? nullptr : &*found;
  };
  for (const char* key : {kButtonsOverlayVar, kVoiceIndicatorVar, kMatchTimelineVar,
                          kRoundTimelineVar, kRoundTimelineSpectatedOnlyVar, kFollowKillerVar,
                          kTooltipsVar}) {
    const Json* v = member(key);
    if (v && v->is_boolean()) SetVariable(key, "%.0f", v->get<bool>() ? 1 : 0);
  }
  for (const char* key : {kBackgroundOpacityVar, kOverlayScaleVar, kAutoHideDelayVar}) {
    const Json* v = member(key);
    if (!v || !v->is_number()) continue;
    const float f = float(v->get<double>());
    // Nine significant digits are enough to bring any float back exactly when the text is read
    // again.
    if (std::isfinite(f)) SetVariable(key, "%.9g", double(f));
  }
  if (const Json* v = member(kSkipSecondsVar); v && v->is_number_integer()) {
    // Held within 32 bits; the variable's own bounds do the rest.
    const double n = v->is_number_unsigned() ? double(v->get<uint64_t>()) : double(v->get<int64_t>());
    // An unsigned value is read as such above because one beyond the int64 range would otherwise
    // turn negative. 3000000000 is passed on as 2147483647, and -5 stays -5.
    SetVariable(kSkipSecondsVar, "%.0f", n > 2147483647.0 ? 2147483647.0 : n < -2147483648.0 ? -2147483648.0 : n);
  }
  for (const PositionKey& p : kPositions) {
    float x, y;
    if (ReadSettingsPosition(settings, p.key, &x, &y) && std::isfinite(x) && std::isfinite(y))
      SetVariable(p.key, "%.9g %.9g", double(x), double(y));
  }
}

void LoadSettings() {
  const std::string path = SettingsPath();
  if (File in = Open(path, "rb")) {
    // Malformed text makes parse throw before anything is applied; the catch logs it and loading
    // goes on with the values as they are.
    try {
      const Json settings = Json::parse(in.get());
      if (settings.is_object()) {
        ApplySettings(settings);
        LogMessage("Settings loaded from %s", path.c_str());
      }
    } catch (const Json::exception& e) {
      LogMessage("Settings file %s can't be read: %s", path.c_str(), e.what());
    }
  }
  // Taken from the live values, not from the file's object, and after each outcome above. A
  // missing or damaged file is therefore not written again until a setting changes, and a value
  // that was skipped or held to its bounds doesn't count as a change.
  lastSettings = BuildSettingsSnapshot();
}

void SaveSettingsIfChanged() {
  Json snapshot = BuildSettingsSnapshot();
  if (snapshot == lastSettings) return;
  const std::string path = SettingsPath();
  if (!WriteReplacing(path, SettingsFileText(snapshot))) {
    LogMessage("Settings file %s can't be written", path.c_str());
    return;  // lastSettings stays, so the next check tries again
  }
  lastSettings = std::move(snapshot);
  LogMessage("Settings saved to %s", path.c_str());
}

// ---------------------------------------------------------------------------
// [SECTION] Panel positions
// ---------------------------------------------------------------------------
void OnPanelPositionSet(OverlayPanel panel, float x, float y) {
  if (positionSyncGuard) return;
  const char* what = panel == OverlayPanel::kButtons         ? "Buttons overlay"
                     : panel == OverlayPanel::kPlaybackPanel ? "Playback panel"
                                                             : "Voice indicator";
  LogMessage("%s moved to %.3f %.3f", what, double(x), double(y));
  if (!std::isfinite(x) || !std::isfinite(y)) return;  // the panel stays where it is
  // With the buttons overlay, 1.4 typed for x is stored as 1; the next SyncOverlayPositions finds
  // 1.4 in the variable and writes 1 back.
  const float cx = Clamp01(x), cy = Clamp01(y);
  if (panel == OverlayPanel::kButtons) {
    buttonsOverlayX = cx;
    buttonsOverlayY = cy;
  } else if (panel == OverlayPanel::kPlaybackPanel) {
    playbackPanelPlacement.Request(cx, cy);
  } else {
    voiceIndicatorPlacement.Request(cx, cy);
  }
}

void SyncOverlayPositions() {
  for (const PositionKey& p : kPositions) {
    float wantedX, wantedY, x, y;
    WantedPosition(p.panel, &wantedX, &wantedY);
    if (!ReadPair(p.key, &x, &y)) continue;
    // Written as a negated less-than so that NaN in the variable counts as different and is
    // replaced. 0.5 against 0.50005 is within the tolerance and causes no write, which keeps small
    // rounding from setting the variable again and again.
    if (!(std::fabs(x - wantedX) < 0.0001f) || !(std::fabs(y - wantedY) < 0.0001f)) {
      // The change callback fires inside SetVariable. Without the guard it would reach
      // OnPanelPositionSet, which would log a move and request the position the panel already has
      // or is bound for.
      positionSyncGuard = true;
      SetVariable(p.key, "%.9g %.9g", double(wantedX), double(wantedY));
      positionSyncGuard = false;
    }
  }
}

// ---------------------------------------------------------------------------
// [SECTION] gameinfo.gi
// ---------------------------------------------------------------------------
void RestoreGameInfo() {
  const std::string backup = gameDirectory + "/csgo/gameinfo.gi.backup";
  const std::string target = gameDirectory + "/csgo/gameinfo.gi";
  std::string bytes;
  {
    // The inner scope closes the backup before RemoveFile is called on it below; an open file
    // can't in general be deleted on Windows.
    File in = Open(backup, "rb");
    if (!in) {
      LogMessage("gameinfo.gi backup file doesn't exist");
      return;
    }
    char buffer[16384];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes.append(buffer, n);
    // fread returns 0 both at the end and on an error, so only ferror tells a whole copy from a
    // cut one, which must not replace the target.
    if (std::ferror(in.get())) {
      LogMessage("gameinfo.gi backup file can't be read, both files are kept");
      return;
    }
  }
  // A complete copy is in place before the backup goes; a failed one leaves
  // both files, so that the next connect tries again.
  if (!WriteReplacing(target, bytes)) {
    LogMessage("gameinfo.gi can't be restored from its backup, both files are kept");
    return;
  }
  LogMessage(platform::RemoveFile(backup) ? "Backup file deleted successfully"
                                          : "Error deleting backup file");
}

}  // namespace vexo

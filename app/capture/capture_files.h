// Files of a recording run: the private copy of the game, its search-path
// edit, and the takes made from what the game's movie recorder leaves.
//
// [SECTION] Copies       copyFile, cloneGame
// [SECTION] gameinfo.gi  the search-path edit that puts the plugin's folder first
// [SECTION] Takes        encodeTake, checkRecording
//
// The installed game is only ever read: the copy hard-links the archives the
// owner may write (the game replaces them whole when it updates, it never
// writes into them) and copies everything else, so every file the run edits
// is a file of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/failure.h"
#include "app/match/highlights.h"

namespace orvane {

//-----------------------------------------------------------------------------
// [SECTION] Copies
//-----------------------------------------------------------------------------

// Copies `from` into the new file `to` (which must not exist): mode 0600,
// or 0700 when the source may be run by its owner (the game's own program).
// Failures of the copy and of closing are joined; nothing half-copied stays.
status copyFile(const std::string& from, const std::string& to);

// What cloneGame does with one path of the game folder, relative to it with
// "/" between its parts.
enum class copyRule {
  leaveOut,  // not copied (and a folder's contents are not looked at)
  folder,    // made in the copy (0700)
  link,      // hard-linked: a .vpk archive its owner may write
  copy,      // copied with copyFile
};
// The rule of one entry: `folder` and `regular` tell what it is (anything
// that is neither is left out), `ownerWrite` whether its owner may write it.
// Paths compare in lower case: the folders csgo/vexo, csgo/movie,
// csgo/addons, csgo/replays, csgo/workshop and csgo/screenshots, and files
// ending in .dem, .log or .mdmp, are left out.
copyRule copyRuleOf(std::string_view rel, bool folder, bool regular, bool ownerWrite);

// Copies the game folder `game` into the new folder `to` by those rules,
// walking in lexical order without following links. A failed link is
// "не удалось подключить ресурс CS2. Проверь NTFS и доступ к папке игры: %w".
status cloneGame(const std::string& game, const std::string& to);

//-----------------------------------------------------------------------------
// [SECTION] gameinfo.gi
//-----------------------------------------------------------------------------

// The copy's gameinfo.gi with "csgo/vexo" put before the first "Game\tcsgo"
// search path (the plugin's folder is then searched first). A file without
// that line, or one already edited, is "неподходящий gameinfo.gi, проверьте
// установку CS2".
result<std::string> editGameInfo(std::string_view text);

//-----------------------------------------------------------------------------
// [SECTION] Takes
//-----------------------------------------------------------------------------
// The game's movie recorder leaves, for sequence s (from 1 across the run),
// the frames <game>/csgo/vexo/movie/<folder>/<s>-sequence00000000.tga, ... at
// 60 per second and the sound <game>/csgo/movie/<folder>/<s>-sequence.wav.

// Frames of the picture that a take of `seconds` holds, as the run counts
// them: int(seconds * 60) + 1, at least 1 (and bounded far beyond any match,
// so that sums and products of frames stay in 64 bits).
std::int64_t takeFrames(double seconds);

// The ffmpeg image pattern of sequence `sequence`'s frames in `folder`: the
// folder's "%" doubled, so that only the frame number is a pattern.
std::string framePattern(const std::string& folder, int sequence);

// ffmpeg's arguments that encode the frames of `pattern` and the sound `wav`
// into the H.264/AAC file `out` (BT.709, 60 frames a second, never over an
// existing file).
std::vector<std::string> takeEncoderArgs(const std::string& pattern, const std::string& wav,
                                         const std::string& out);

// Encodes the recording of sequence index `index` (from 0) into the take
// <takes>/<c.file>, checked before it gets that name (0600). The WAV and any
// partial file are gone on every way out; the frames are left to the run.
status encodeTake(const std::string& game, const std::string& takes, int index, const clip& c);

// Checks a recorded video against the `seconds` it should last: every
// stream within 0.25 s, an H.264 picture of at least 1280x720 at exactly
// "60/1", and an AAC sound that is not silent. The picture is never decoded.
status checkRecording(const std::string& video, double seconds);

}  // namespace orvane

// The playback plan, the file that crosses from the desktop application to
// the plugin: the application writes it beside each demo copy
// (<demo>.json, app/capture/playback.h builds and checks it), the plugin's
// plan player plays it (plugin/playback/sequences.h). Both include this file
// for the words and ticks of the plan that are not the game's own console
// commands (those are in common/cs2_game.h).
//
// Format: [{"actions":[{"tick":96,"cmd":"sv_cheats 1"},...]},...], one object
// per clip in clip order, compact, no trailing newline. The actions of a clip
// whose recording runs from tick S to tick E:
//   kSettleTick         the kSettleCommands, then a seek to S - kSeekLead
//   S - kSetupLead      x-ray off, one game frame per 1/60 s of demo time
//   S - kCameraLead     the spectator camera on the clip's player
//   S - kPauseLead      kPausePlayback
//   S                   startmovie <RecordingName(n)>
//   E                   endmovie
//   E + kLeaveDelay     kNextSequence, or leaving the demo or the game
#pragma once

#include <string>

namespace plan {

// Commands that the plugin carries out itself instead of the game's console:
// a 2 s pause of the demo, and "drop the front sequence and play the next
// one from the demo's beginning".
inline constexpr char kPausePlayback[] = "pause_playback";
inline constexpr char kNextSequence[] = "go_to_next_sequence";

// Recordings of one run of the game are numbered from 1 across its demos;
// recording n is named "<n>-sequence" (the movie recorder's file names and
// the plugin's log lines follow it).
inline constexpr char kRecordingSuffix[] = "-sequence";
inline std::string RecordingName(int sequence) {
  return std::to_string(sequence) + kRecordingSuffix;
}

// The game settings every sequence starts with, at kSettleTick.
inline constexpr int kSettleTick = 96;
inline constexpr const char* kSettleCommands[] = {
    "sv_cheats 1",
    "volume 0.6",
    "snd_mute_losefocus 0",
    "cl_hud_telemetry_frametime_show 0",
    "cl_hud_telemetry_net_misdelivery_show 0",
    "cl_hud_telemetry_ping_show 0",
    "cl_hud_telemetry_serverrecvmargin_graph_show 0",
    "cl_trueview_show_status 0",
    "r_show_build_info 0",
    "cl_demo_predict 1",
    "cl_draw_only_deathnotices 0",
    "tv_listen_voice_indices 0",
    "tv_listen_voice_indices_h 0",
};

// Ticks before a recording's start at which its preparation runs, and after
// its end at which the plan moves on.
inline constexpr int kSeekLead = 65;
inline constexpr int kSetupLead = 64;
inline constexpr int kCameraLead = 32;
inline constexpr int kPauseLead = 4;
inline constexpr int kLeaveDelay = 64;

}  // namespace plan

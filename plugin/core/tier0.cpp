/*
 * Wraps functions exported by the game's tier0 module, found by name. The first wrapper called
 * makes Get() fill one shared table, and later calls, from whatever thread, read it without
 * looking anything up again. A module not loaded by then leaves the pointers null for the rest of
 * the process, so the first call has to come after the game has loaded tier0. Each wrapper tests
 * its pointer and has a fallback: an empty result, false, nothing, or stderr and _Exit.
 */
#include "core/tier0.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/cs2_game.h"
#include "core/platform.h"

namespace vexo::tier0 {
namespace {

struct Exports {
  cs2::tier0::CommandLineFn commandLine = nullptr;
  cs2::tier0::GetGameDirectoryFn gameDirectory = nullptr;
  cs2::tier0::ConColorMsgFn conColorMsg = nullptr;
  cs2::tier0::MessageBoxFn messageBox = nullptr;
  cs2::tier0::ExitProcessFn exitProcess = nullptr;
  cs2::tier0::FatalErrorFn fatalError = nullptr;
  cs2::tier0::UtlStringSetFn utlStringSet = nullptr;
};

const Exports& Get() {
  static Exports exports;
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Module m = platform::FindLoadedModule(cs2::kTier0ModuleName);
    if (!m) return;
    auto find = [m](const char* name) { return platform::FindExport(m, name, nullptr); };
    exports.commandLine =
        reinterpret_cast<cs2::tier0::CommandLineFn>(find(cs2::tier0::kCommandLine));
    exports.gameDirectory =
        reinterpret_cast<cs2::tier0::GetGameDirectoryFn>(find(cs2::tier0::kGetGameDirectory));
    exports.conColorMsg =
        reinterpret_cast<cs2::tier0::ConColorMsgFn>(find(cs2::tier0::kConColorMsg));
    exports.messageBox = reinterpret_cast<cs2::tier0::MessageBoxFn>(find(cs2::tier0::kMessageBox));
    exports.exitProcess =
        reinterpret_cast<cs2::tier0::ExitProcessFn>(find(cs2::tier0::kExitProcess));
    exports.fatalError = reinterpret_cast<cs2::tier0::FatalErrorFn>(find(cs2::tier0::kFatalError));
    exports.utlStringSet =
        reinterpret_cast<cs2::tier0::UtlStringSetFn>(find(cs2::tier0::kUtlStringSet));
  });
  return exports;
}

}  // namespace

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> args;
  if (!Get().commandLine) return args;
  void* line = Get().commandLine();
  if (!line) return args;
  namespace cl = cs2::tier0::command_line;
  const int count = cs2::SlotOf<cl::ArgCountFn>(line, cl::kArgCount)(line);
  auto arg = cs2::SlotOf<cl::ArgFn>(line, cl::kArg);
  for (int i = 0; i < count; ++i) {
    const char* text = arg(line, i);
    // A null argument becomes an empty string, so that the indices stay those of the game.
    args.emplace_back(text ? text : "");
  }
  return args;
}

std::string GameDirectory() {
  if (!Get().gameDirectory) return {};
  const char* dir = Get().gameDirectory(0);
  return dir ? dir : "";
}

void ConsoleEcho(const char* text) {
  // The text is an argument and not the format, so a '%' in it is printed as it stands.
  if (Get().conColorMsg) Get().conColorMsg(cs2::tier0::Color{227, 0, 255, 255}, "VEXO: %s\n", text);
}

void MessageBoxAndExit(const char* title, const char* text, int status) {
  if (Get().messageBox) {
    Get().messageBox(title, text, 0);
  } else {
    std::fprintf(stderr, "%s: %s\n", title, text);
  }
  if (Get().exitProcess) Get().exitProcess(status);
  // Reached when the export is missing or returns. _Exit runs no atexit handlers or static
  // destructors and keeps the promise of [[noreturn]].
  std::_Exit(status);
}

void PlatFatalError(const char* text) {
  if (Get().fatalError) Get().fatalError("%s", text);
  std::fprintf(stderr, "%s", text);
  std::_Exit(1);
}

bool SetUtlString(void* field, const char* text) {
  if (!Get().utlStringSet) return false;
  Get().utlStringSet(field, text);
  return true;
}

}  // namespace vexo::tier0

// What Orvane relies on of Counter-Strike 2: where the game lies in a Steam
// library, the interfaces the game hands out and the slots called on them,
// the records whose layout is read, the tier0 exports, the launch options and
// console commands that script the game, and the files its movie recorder
// writes. The desktop application (Steam and game folders, the playback
// plan, the recording run) and the plugin both include this file, so
// checking against a new game build means editing this one file. The
// playback plan's own words are in common/playback_plan.h.
//
// [SECTION] Installation
// [SECTION] Libraries and exports
// [SECTION] Interface names
// [SECTION] Slots and function-pointer types
// [SECTION] Records and flag words
// [SECTION] Console command arguments
// [SECTION] Entity system and schema
// [SECTION] Network messages
// [SECTION] tier0
// [SECTION] Launch options and console commands
// [SECTION] Movie recorder files
//
// Calls into the game go through explicit function pointers taken from a
// virtual table (`fn(self, ...)`); the first argument is always the object.
// Methods of the game that return a record by value are written here with an
// explicit result pointer after `self`, which is how the Windows x64 ABI
// passes it for member functions.
#pragma once

#include <cstdint>
#include <string>

namespace cs2 {

//-----------------------------------------------------------------------------
// [SECTION] Installation
//-----------------------------------------------------------------------------
// The game directory inside a Steam library folder, and the game's program
// inside the game directory, with '/' between elements (joinPath turns them
// into the system's separators). The Linux build keeps the Windows layout:
// its stand-in for the game is installed at the same place.
inline constexpr char kGameInLibrary[] = "steamapps/common/Counter-Strike Global Offensive/game";
inline constexpr char kGameExecutable[] = "bin/win64/cs2.exe";

//-----------------------------------------------------------------------------
// [SECTION] Libraries and exports
//-----------------------------------------------------------------------------
// The game loads server.dll from the first "Game" search path of gameinfo.gi
// and calls its export CreateInterface for every server interface it wants.
// The real library sits at <game directory><kServerLibraryPath>, the client
// library at <game directory><kClientLibraryPath>.
#ifdef _WIN32
inline constexpr char kServerLibraryPath[] = "\\csgo\\bin\\win64\\server.dll";
inline constexpr char kClientLibraryPath[] = "\\csgo\\bin\\win64\\client.dll";
inline constexpr char kClientModuleName[] = "client.dll";
inline constexpr char kTier0ModuleName[] = "tier0.dll";
inline constexpr char kEngine2ModuleName[] = "engine2.dll";
inline constexpr char kSchemaSystemModuleName[] = "schemasystem.dll";
inline constexpr char kNetworkSystemModuleName[] = "networksystem.dll";
#else
inline constexpr char kServerLibraryPath[] = "/csgo/bin/linuxsteamrt64/libserver.so";
inline constexpr char kClientLibraryPath[] = "/csgo/bin/linuxsteamrt64/libclient.so";
inline constexpr char kClientModuleName[] = "libclient.so";
inline constexpr char kTier0ModuleName[] = "libtier0.so";
inline constexpr char kEngine2ModuleName[] = "libengine2.so";
inline constexpr char kSchemaSystemModuleName[] = "libschemasystem.so";
inline constexpr char kNetworkSystemModuleName[] = "libnetworksystem.so";
#endif
inline constexpr char kCreateInterfaceExport[] = "CreateInterface";

// Return codes the game's CreateInterface writes through its second argument.
inline constexpr int kInterfaceOk = 0;
inline constexpr int kInterfaceFailed = 1;

// (version name, return-code pointer or null) -> interface or null
using CreateInterfaceFn = void* (*)(const char* name, int* returnCode);

//-----------------------------------------------------------------------------
// [SECTION] Interface names
//-----------------------------------------------------------------------------
inline constexpr char kServerConfigInterface[] = "Source2ServerConfig001";
inline constexpr char kClientInterface[] = "Source2Client002";
inline constexpr char kEngineCvarInterface[] = "VEngineCvar007";
inline constexpr char kEngineToClientInterface[] = "Source2EngineToClient001";
inline constexpr char kStringTableInterface[] = "Source2EngineToClientStringTable001";
inline constexpr char kSchemaSystemInterface[] = "SchemaSystem_001";
inline constexpr char kGameResourceServiceInterface[] = "GameResourceServiceClientV001";
inline constexpr char kNetworkMessagesInterface[] = "NetworkMessagesVersion001";

// The schema type scope of the client library and the string table of players.
inline constexpr char kClientSchemaScope[] = "client.dll";
inline constexpr char kUserInfoTable[] = "userinfo";

//-----------------------------------------------------------------------------
// [SECTION] Slots and function-pointer types
//-----------------------------------------------------------------------------
// Slot numbers are positions in the object's virtual table (8 bytes each).
using VTable = void**;
inline VTable VTableOf(void* object) { return *static_cast<VTable*>(object); }
template <typename Fn>
inline Fn SlotOf(void* object, int slot) {
  return reinterpret_cast<Fn>(VTableOf(object)[slot]);
}

// Source2ServerConfig001: Connect and Shutdown run on the game thread.
namespace server_config {
inline constexpr int kConnect = 0;
inline constexpr int kShutdown = 4;
using ConnectFn = bool (*)(void* self, CreateInterfaceFn factory);
using ShutdownFn = void (*)(void* self);
}  // namespace server_config

// Source2Client002: FrameStageNotify is called for every stage of a frame.
namespace client {
inline constexpr int kFrameStageNotify = 36;
using FrameStageNotifyFn = void (*)(void* self, int stage);
inline constexpr int kStageFrameStart = 0;
inline constexpr int kStageRenderStart = 5;
}  // namespace client

// Source2EngineToClient001.
namespace engine {
inline constexpr int kIsConnected = 40;
inline constexpr int kIsPlayingDemo = 42;
inline constexpr int kDemoPath = 43;
inline constexpr int kIsRecording = 44;
inline constexpr int kExecuteClientCmd = 51;
inline constexpr int kScreenSize = 61;
inline constexpr int kLevelName = 65;
inline constexpr int kDemoPlayer = 69;
using BoolFn = bool (*)(void* self);
using TextFn = const char* (*)(void* self);
// (split-screen slot, text, unrestricted, delay, reserved)
using ExecuteClientCmdFn = void (*)(void* self, int splitScreenSlot, const char* text,
                                    bool unrestricted, double delay, int reserved);
using ScreenSizeFn = void (*)(void* self, int* width, int* height);
using DemoPlayerFn = void* (*)(void* self);
// The arguments every console text is executed with.
inline constexpr int kExecSplitScreenSlot = 0;
inline constexpr bool kExecUnrestricted = true;
inline constexpr int kExecReserved = 0;  // the delay is a double NaN
}  // namespace engine

// The demo player returned by engine slot 69.
namespace demo_player {
inline constexpr int kStartTick = 2;
inline constexpr int kCurrentTick = 3;
inline constexpr int kTotalTicks = 5;
inline constexpr int kTimeOfTick = 6;
inline constexpr int kPlaybackActive = 11;
inline constexpr int kPaused = 12;
inline constexpr int kPlaybackSpeed = 17;
using IntFn = int (*)(void* self);
using TimeOfTickFn = float (*)(void* self, int tick);
using BoolFn = bool (*)(void* self);
using FloatFn = float (*)(void* self);
}  // namespace demo_player

// VEngineCvar007. Handles carry their 16-bit index first; 0xFFFF is none.
struct CvarHandle {
  uint16_t index = 0xFFFF;
  uint16_t reserved = 0;
  uint32_t serial = 0;
};
static_assert(sizeof(CvarHandle) == 8);
inline constexpr uint16_t kInvalidCvarIndex = 0xFFFF;

// The value of a console variable as the game stores it, in the variable's
// own type (ConVarType), and the records the plugin hands to the game's
// registration calls: these hold the members the plugin fills; the game
// keeps the pointer for as long as the registration lasts.
enum class ConVarType : int16_t {
  kBool = 0,
  kInt16 = 1,
  kUInt16 = 2,
  kInt32 = 3,
  kUInt32 = 4,
  kInt64 = 5,
  kUInt64 = 6,
  kFloat32 = 7,
  kFloat64 = 8,
  kString = 9,
  kColor = 10,
  kVector2 = 11,
  kVector3 = 12,
  kVector4 = 13,
  kQAngle = 14,
};
union ConVarValue {
  bool b;
  int16_t i16;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  float f32;
  double f64;
  float vector2[2];
  unsigned char bytes[16];
};
static_assert(sizeof(ConVarValue) == 16);

// (context, arguments) of a console command; (variable, split-screen slot,
// new value, old value) of a variable's change callback.
using ConCommandCallbackFn = void (*)(void* context, const void* arguments);
using ConVarChangedFn = void (*)(void* variable, int splitScreenSlot, const ConVarValue* newValue,
                                 const ConVarValue* oldValue);

struct ConCommandDeclaration {
  const char* name = nullptr;
  const char* help = nullptr;
  uint64_t flags = 0;
  ConCommandCallbackFn callback = nullptr;
};

struct ConVarDeclaration {
  const char* name = nullptr;
  const char* help = nullptr;
  uint64_t flags = 0;
  ConVarType type = ConVarType::kBool;
  bool hasMin = false;
  bool hasMax = false;
  ConVarValue defaultValue{};
  ConVarValue minValue{};
  ConVarValue maxValue{};
  ConVarChangedFn changed = nullptr;
};

namespace cvar {
inline constexpr int kFindConVar = 11;
inline constexpr int kRegisterConVar = 38;
inline constexpr int kUnregisterConVar = 39;
inline constexpr int kConVarRecord = 41;
inline constexpr int kRegisterConCommand = 42;
inline constexpr int kUnregisterConCommand = 43;
inline constexpr int kConCommandRecord = 44;
// (name, 0) -> handle of the variable, index 0xFFFF when there is none
using FindConVarFn = CvarHandle* (*)(void* self, CvarHandle* result, const char* name,
                                     uint64_t flags);
// (handle or index) -> variable record, null past the last one
using ConVarRecordFn = void* (*)(void* self, uint64_t handleOrIndex);
// (index) -> command record; index 0xFFFF gives the engine's end marker
using ConCommandRecordFn = void* (*)(void* self, uint64_t index);
// (declaration, null registration token) -> handle, index 0xFFFF on failure
using RegisterConCommandFn = CvarHandle* (*)(void* self, CvarHandle* result, void* declaration,
                                             void* token);
using UnregisterConCommandFn = void (*)(void* self, uint64_t handle);
using RegisterConVarFn = CvarHandle* (*)(void* self, CvarHandle* result, void* declaration,
                                         void* token);
using UnregisterConVarFn = void (*)(void* self, uint64_t handle);
inline uint64_t PackHandle(CvarHandle h) {
  return uint64_t(h.index) | (uint64_t(h.reserved) << 16) | (uint64_t(h.serial) << 32);
}
}  // namespace cvar

// Source2EngineToClientStringTable001 and its tables.
namespace string_tables {
inline constexpr int kFindTable = 14;
inline constexpr int kEntryCount = 3;
inline constexpr int kEntryData = 10;  // a serialised CMsgPlayerInfo
// (table name) -> table or null
using FindTableFn = void* (*)(void* self, const char* name);
using EntryCountFn = int (*)(void* table);
// (entry index) -> the entry's user data record, or null
using EntryDataFn = const void* (*)(void* table, int index);
// The user data record: a 32-bit byte length, then a pointer to the bytes.
inline constexpr int kUserDataLengthOffset = 0;
inline constexpr int kUserDataPointerOffset = 8;
inline constexpr int kUserDataRecordBytes = 16;
}  // namespace string_tables

// SchemaSystem_001 and its type scopes.
namespace schema {
inline constexpr int kTypeScopeForModule = 13;
inline constexpr int kDeclaredClass = 2;
// (module name, 0) -> the module's type scope
using TypeScopeForModuleFn = void* (*)(void* self, const char* module, void* reserved);
// (result slot, class name) -> the address of a slot whose first word is the
// class record (null when the scope knows no such class)
using DeclaredClassFn = void** (*)(void* scope, void** result, const char* className);
}  // namespace schema

// NetworkMessagesVersion001.
namespace network_messages {
inline constexpr int kUnserialize = 3;
inline constexpr int kMessageByPartialName = 10;
inline constexpr int kFindOrCreateNetMessage = 20;
inline constexpr int kSetInterfaceFlag = 22;
inline constexpr int kGetInterfaceFlag = 23;
inline constexpr int kMessageById = 27;
// (id) -> registered message or null
using MessageByIdFn = void* (*)(void* self, int id);
// (a text the name contains) -> registered message or null
using MessageByPartialNameFn = void* (*)(void* self, const char* text);
// (?, network-message object, ?, ?) -> bool. The arguments the plugin does
// not read are passed on whole, as words.
using UnserializeFn = bool (*)(void* self, void* first, void* message, void* third,
                               uint64_t fourth);
// (32-bit value, pointer, 32-bit value, three byte-sized values) -> the
// replaced function's result, passed on unchanged.
using FindOrCreateNetMessageFn = void* (*)(void* self, uint32_t first, void* second,
                                           uint32_t third, uint8_t fourth, uint8_t fifth,
                                           uint8_t sixth);
using SetInterfaceFlagFn = void (*)(void* self, bool value);
using GetInterfaceFlagFn = bool (*)(void* self);
}  // namespace network_messages

//-----------------------------------------------------------------------------
// [SECTION] Records and flag words
//-----------------------------------------------------------------------------
inline constexpr int kConVarRecordTypeOffset = 40;       // 16-bit ConVarType
inline constexpr int kConVarRecordFlagsOffset = 48;      // 64-bit flags word
inline constexpr int kConVarRecordValueOffset = 64;      // ConVarValue
inline constexpr int kConCommandRecordFlagsOffset = 16;  // 64-bit flags word
inline constexpr uint64_t kFlagDevelopmentOnly = 0x2;
inline constexpr uint64_t kFlagHidden = 0x10;
inline constexpr uint64_t kHidingFlags = kFlagDevelopmentOnly | kFlagHidden;
// The flag every variable of the plugin is declared with, and no other.
inline constexpr uint64_t kFlagRelease = 0x80000;

//-----------------------------------------------------------------------------
// [SECTION] Console command arguments
//-----------------------------------------------------------------------------
// What a command's callback receives as its second argument: the command
// line split into words (word 0 is the command's own name; a double-quoted
// group is one word without its quotes) and the raw text that follows the
// name. The game's own record is read only through these three helpers.
struct ConCommandArguments {
  int64_t count = 0;
  const char* const* words = nullptr;
  const char* rest = "";
};
inline int ArgumentCount(const void* arguments) {
  return arguments ? int(static_cast<const ConCommandArguments*>(arguments)->count) : 0;
}
inline const char* Argument(const void* arguments, int index) {
  if (index < 0 || index >= ArgumentCount(arguments)) return "";
  const char* word = static_cast<const ConCommandArguments*>(arguments)->words[index];
  return word ? word : "";
}
inline const char* ArgumentText(const void* arguments) {
  const char* rest = arguments ? static_cast<const ConCommandArguments*>(arguments)->rest : "";
  return rest ? rest : "";
}

//-----------------------------------------------------------------------------
// [SECTION] Entity system and schema
//-----------------------------------------------------------------------------
// The client entity system lies inside GameResourceServiceClientV001;
// entities are reached through identity chunks; byte offsets into the
// entities' classes come from the schema system by class and field name.
namespace entity_system {
// The entity-system pointer is a word at one of these offsets of the service.
inline constexpr int kServiceScanLast = 1024;
inline constexpr int kServiceScanStep = 8;
// The entity system: a virtual-table pointer at 0, then 64 chunk pointers.
inline constexpr int kChunksOffset = 16;
inline constexpr int kChunkCount = 64;
inline constexpr int kEntitiesPerChunkShift = 9;  // 512 identities a chunk
inline constexpr int kEntityPositionMask = 0x1FF;
inline constexpr int kReadableBytes = 528;
// The identity: the entity instance at 0, its own handle at 16, its
// designer name (a C string, null for empty) at 32. Its size is one of two.
inline constexpr int kIdentityInstanceOffset = 0;
inline constexpr int kIdentityHandleOffset = 16;
inline constexpr int kIdentityNameOffset = 32;
inline constexpr int kIdentityReadBytes = 40;
inline constexpr int kIdentitySizeShort = 112;
inline constexpr int kIdentitySizeLong = 120;
// Chunk 0 is validated over its first 64 identities of the longer size.
inline constexpr int kValidatedIdentities = 64;
inline constexpr int kChunkZeroCheckedBytes = kValidatedIdentities * kIdentitySizeLong;
inline constexpr int kMinLiveIdentities = 3;
// Handles: the low 15 bits are the entity index; -1 is none.
inline constexpr uint32_t kHandleIndexMask = 0x7FFF;
inline constexpr uint32_t kNoHandle = 0xFFFFFFFFu;
inline constexpr int kMaxEntityIndex = 0x7FFF;
// Player controllers sit at entity indices 1 to 64 (player slot + 1).
inline constexpr int kMaxPlayers = 64;
inline constexpr char kPlayerControllerName[] = "cs_player_controller";
}  // namespace entity_system

namespace schema_layout {
// A class record: the field count (u16) and the field array.
inline constexpr int kClassRecordBytes = 112;
inline constexpr int kFieldCountOffset = 36;
inline constexpr int kFieldArrayOffset = 48;
inline constexpr int kMaxFields = 4096;
// A field record: name, type, byte offset in an instance of the class.
inline constexpr int kFieldRecordBytes = 32;
inline constexpr int kFieldNameOffset = 0;
inline constexpr int kFieldTypeOffset = 8;
inline constexpr int kFieldOffsetOffset = 16;
// A field type: virtual-table pointer, name, category, and for a fixed
// array its element count and element size.
inline constexpr int kTypeNameBytes = 32;
inline constexpr int kTypeRecordBytes = 48;
inline constexpr int kTypeNameOffset = 8;
inline constexpr int kTypeCategoryOffset = 24;
inline constexpr int kTypeElementCountOffset = 32;
inline constexpr int kTypeElementSizeOffset = 36;
inline constexpr uint8_t kFixedArrayCategory = 3;
// A class the schema knows only by its client name is "C_" and the rest.
inline constexpr char kClientClassPrefix[] = "C_";
}  // namespace schema_layout

// The classes and fields the plugin reads, by their schema names.
namespace schema_names {
inline constexpr char kBaseEntity[] = "CBaseEntity";
inline constexpr char kBasePlayerController[] = "CBasePlayerController";
inline constexpr char kCSPlayerController[] = "CCSPlayerController";
inline constexpr char kBasePlayerPawn[] = "CBasePlayerPawn";
inline constexpr char kObserverServices[] = "CPlayer_ObserverServices";
inline constexpr char kGameSceneNode[] = "CGameSceneNode";
inline constexpr char kIsLocalPlayerController[] = "m_bIsLocalPlayerController";
inline constexpr char kIsHltv[] = "m_bIsHLTV";
inline constexpr char kPawn[] = "m_hPawn";
inline constexpr char kPlayerPawn[] = "m_hPlayerPawn";
inline constexpr char kObserverPawn[] = "m_hObserverPawn";
inline constexpr char kSteamId[] = "m_steamID";
inline constexpr char kObserverServicesField[] = "m_pObserverServices";
inline constexpr char kObserverTarget[] = "m_hObserverTarget";
inline constexpr char kObserverMode[] = "m_iObserverMode";
inline constexpr char kPlayerName[] = "m_iszPlayerName";
inline constexpr char kSanitizedPlayerName[] = "m_sSanitizedPlayerName";
inline constexpr char kPlayerNameDirty[] = "m_bIsPlayerNameDirty";
inline constexpr char kTeamNum[] = "m_iTeamNum";
inline constexpr char kPawnIsAlive[] = "m_bPawnIsAlive";
inline constexpr char kGameSceneNodeField[] = "m_pGameSceneNode";
inline constexpr char kAbsOrigin[] = "m_vecAbsOrigin";
// The type name of a CUtlString field.
inline constexpr char kUtlStringType[] = "CUtlString";
}  // namespace schema_names

//-----------------------------------------------------------------------------
// [SECTION] Network messages
//-----------------------------------------------------------------------------
// NetworkMessagesVersion001 knows every network message by id and name. A
// registered message's first word points to its name; a network-message
// object answers its registered message (slot 3) and its protobuf message
// (slot 1).
namespace net_message {
inline constexpr int kProtobufMessage = 1;
inline constexpr int kRegisteredMessage = 3;
using ProtobufMessageFn = const void* (*)(void* self);
using RegisteredMessageFn = void* (*)(void* self);
inline constexpr int kUserCommandsId = 76;
inline constexpr int kVoiceDataId = 47;
// Texts the two registered messages' names contain.
inline constexpr char kUserCommandsName[] = "UserCommands";
inline constexpr char kVoiceDataName[] = "SVCMsg_VoiceData";

// The protobuf message a network-message object holds belongs to the game's
// own protobuf runtime. It is serialised through the message's own virtual
// functions, which the plugin's runtime of the same major version calls the
// way the game's would; `MessageLite` is the plugin's protobuf base class.
// This is the one place that relies on that.
template <typename MessageLite>
bool SerializeGameMessage(const void* message, std::string* out) {
  return message && static_cast<const MessageLite*>(message)->SerializeToString(out);
}
}  // namespace net_message

//-----------------------------------------------------------------------------
// [SECTION] tier0
//-----------------------------------------------------------------------------
// Exports of tier0.dll that the plugin resolves by name at run time.
namespace tier0 {
inline constexpr char kCommandLine[] = "CommandLine";
inline constexpr char kGetGameDirectory[] = "Plat_GetGameDirectory";
inline constexpr char kConColorMsg[] = "ConColorMsg";
inline constexpr char kMessageBox[] = "Plat_MessageBox";
inline constexpr char kExitProcess[] = "Plat_ExitProcess";
inline constexpr char kFatalError[] = "Plat_FatalError";
inline constexpr char kIsInDebugSession[] = "Plat_IsInDebugSession";
// CUtlString::Set(const char*), a member function exported under its
// decorated name; a CUtlString is one pointer to its text (null is empty).
#ifdef _WIN32
inline constexpr char kUtlStringSet[] = "?Set@CUtlString@@QEAAXPEBD@Z";
#else
inline constexpr char kUtlStringSet[] = "_ZN10CUtlString3SetEPKc";
#endif
using UtlStringSetFn = void (*)(void* self, const char* text);

struct Color {
  uint8_t r, g, b, a;
};
using CommandLineFn = void* (*)();
using GetGameDirectoryFn = const char* (*)(int);
using ConColorMsgFn = void (*)(const Color& color, const char* format, ...);
using MessageBoxFn = void (*)(const char* title, const char* text, int flags);
using ExitProcessFn = void (*)(int status);
using FatalErrorFn = void (*)(const char* format, ...);
using IsInDebugSessionFn = bool (*)();

// The command-line object returned by CommandLine().
namespace command_line {
inline constexpr int kArgCount = 5;
inline constexpr int kArg = 7;
inline constexpr int kArgs = 12;
using ArgCountFn = int (*)(void* self);
using ArgFn = const char* (*)(void* self, int index);
using ArgsFn = const char** (*)(void* self);
}  // namespace command_line

// The text-to-value converters of the console variable types (C exports):
// (text, value on failure, success out or null, rest out or null, parsing
// flags, error listener or null) -> the value. Flags 0 parse plainly.
namespace convert {
inline constexpr char kToBool[] = "V_StringToBool";
inline constexpr char kToInt16[] = "V_StringToInt16";
inline constexpr char kToUint16[] = "V_StringToUint16";
inline constexpr char kToInt32[] = "V_StringToInt32";
inline constexpr char kToUint32[] = "V_StringToUint32";
inline constexpr char kToInt64[] = "V_StringToInt64";
inline constexpr char kToUint64[] = "V_StringToUint64";
inline constexpr char kToFloat32[] = "V_StringToFloat32";
inline constexpr char kToFloat64[] = "V_StringToFloat64";
template <typename T>
using ConvertFn = T (*)(const char* text, T fallback, bool* ok, char** rest, unsigned flags,
                        void* listener);
}  // namespace convert

// Members of the game's string records, exported by tier0 under their
// compilers' names. CUtlString holds one pointer to its heap text (null for
// the empty string): Set(text) replaces it. CBufferString: Insert(index,
// text, count or -1, ignore alignment) returns the whole text; Purge(keep)
// frees its heap text.
namespace strings {
#ifdef _WIN32
inline constexpr char kUtlStringSet[] = "?Set@CUtlString@@QEAAXPEBD@Z";
inline constexpr char kBufferStringInsert[] = "?Insert@CBufferString@@QEAAPEBDHPEBDH_N@Z";
inline constexpr char kBufferStringPurge[] = "?Purge@CBufferString@@QEAAXH@Z";
#else
inline constexpr char kUtlStringSet[] = "_ZN10CUtlString3SetEPKc";
inline constexpr char kBufferStringInsert[] = "_ZN13CBufferString6InsertEiPKcib";
inline constexpr char kBufferStringPurge[] = "_ZN13CBufferString5PurgeEi";
#endif
using UtlStringSetFn = void (*)(void* self, const char* text);
using BufferStringInsertFn = const char* (*)(void* self, int index, const char* text, int count,
                                             bool ignoreAlignment);
using BufferStringPurgeFn = void (*)(void* self, int keep);
}  // namespace strings
}  // namespace tier0

//-----------------------------------------------------------------------------
// [SECTION] Launch options and console commands
//-----------------------------------------------------------------------------
inline constexpr char kInsecureOption[] = "-insecure";
inline constexpr char kPlaydemoOption[] = "+playdemo";

// "spec_mode 1" then "spec_player <n>" puts the camera on the player whose
// user id is n - 1; "host_framerate 60" makes every game frame 1/60 s of
// demo time, which the movie recorder then writes as one frame.
namespace cmd {
inline constexpr char kPlaydemo[] = "playdemo";
inline constexpr char kGotoTick[] = "demo_gototick";
inline constexpr char kPause[] = "demo_pause";
inline constexpr char kResume[] = "demo_resume";
inline constexpr char kTimescale[] = "demo_timescale";
inline constexpr char kSpecMode[] = "spec_mode";
inline constexpr char kSpecPlayer[] = "spec_player";
inline constexpr char kHostFramerate[] = "host_framerate";
inline constexpr char kStartMovie[] = "startmovie";
inline constexpr char kEndMovie[] = "endmovie";
inline constexpr char kDisconnect[] = "disconnect";
inline constexpr char kQuit[] = "quit";
inline constexpr int kInEyeSpecMode = 1;
inline constexpr int kRecordingFrameRate = 60;
}  // namespace cmd

// Game console variables read by name.
namespace convar {
inline constexpr char kRoundTime[] = "mp_roundtime";
inline constexpr char kRoundTimeDefuse[] = "mp_roundtime_defuse";
inline constexpr char kRoundTimeHostage[] = "mp_roundtime_hostage";
inline constexpr char kC4Timer[] = "mp_c4timer";
inline constexpr char kSpecShowXray[] = "spec_show_xray";
inline constexpr char kVoiceIndices[] = "tv_listen_voice_indices";
inline constexpr char kVoiceIndicesHigh[] = "tv_listen_voice_indices_h";
}  // namespace convar

//-----------------------------------------------------------------------------
// [SECTION] Movie recorder files
//-----------------------------------------------------------------------------
// "startmovie <name>" makes the recorder write one TGA per game frame as
// csgo/vexo/movie/<folder>/<name>NNNNNNNN.tga (frames from 0) and the sound
// as csgo/movie/<folder>/<name>.wav, until "endmovie". The recorder picks
// <folder>, one level below the movie folders; the same name for frames and
// sound. Paths are relative to the game directory and use '/'.
inline constexpr char kMovieFramesFolder[] = "csgo/vexo/movie";
inline constexpr char kMovieSoundFolder[] = "csgo/movie";
inline constexpr int kMovieFrameDigits = 8;

inline std::string MovieFramePath(const std::string& folder, const std::string& name,
                                  unsigned frame) {
  std::string digits = std::to_string(frame);
  if (digits.size() < kMovieFrameDigits) digits.insert(0, kMovieFrameDigits - digits.size(), '0');
  return std::string(kMovieFramesFolder) + "/" + folder + "/" + name + digits + ".tga";
}
inline std::string MovieSoundPath(const std::string& folder, const std::string& name) {
  return std::string(kMovieSoundFolder) + "/" + folder + "/" + name + ".wav";
}

}  // namespace cs2

// Error values: what happened, said twice. For the log, an outermost message plus a chain
// of causes, in English, as the room that failed wrote them. For the player, a `What` with
// its named parameters: the window picks the words for it from its catalog, in the player's
// language (text/catalog.h), so no room below the window holds a sentence the player reads.
// A kind tells apart the few failures callers act on. Plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

// What failed, where a caller acts on it: the lobby client's errors (a 401 signs the player
// out, a refusal shows the lobby's own sentence), and a release whose signature the updater
// refuses (logged even when the installed release is played). Everything else is a plain
// failure.
enum class ErrorKind {
  Failed,
  Unauthorized,  // the service no longer accepts the credentials
  Refused,       // said no: the service (its reason is the message), or the updater to a release
  Unreachable,   // no usable answer
};

// Everything the launcher tells the player that a room below the window knows first: the
// failures the player sees and the play status. The window's catalog has the words for
// each (text/catalog.cpp); its parameters are named in the comment. A new one is added
// here, reported by its room, and worded in the catalog.
enum class What : std::uint16_t {
  None,  // nothing of the catalog's: the message is shown as it stands (a system's text)

  // The lobby (session).
  LobbyUnreachable,
  LobbyNoLongerAccepts,
  LobbyRefused,  // the lobby's own sentence, shown as it arrived (the message)

  // The update (update, manifest, platform's folders). A cause's text (`reason`, a
  // system's words) is shown as the room got it.
  UpdateServerUnreachable,     // reason
  ManifestUnreadable,
  ManifestInvalid,
  ManifestFormat,              // supported, sent
  ManifestMalformedHash,       // path
  ManifestNoGame,              // path
  ManifestPathOutside,         // path
  ManifestPathUnfit,           // path
  ManifestEmptyPath,
  ManifestListedTwice,         // path, other
  ManifestFileAndFolder,       // path, other
  ManifestPartName,            // path, other
  SignatureUnreadable,
  SignatureMissing,
  SignatureMismatch,
  SignatureUntrusted,
  SignatureNoStamp,
  SignatureOtherPlatform,      // platform
  ReleaseOlder,
  CouldNotDownload,            // path
  DownloadStopped,             // path
  CouldNotWrite,               // path
  ArrivedDamaged,              // path
  CouldNotReplace,             // path
  CouldNotSetMode,             // path
  CouldNotRecordInstalled,
  CouldNotRecordInstalling,
  CouldNotReplaceLauncher,
  NewLauncherDidNotStart,
  ManifestMalformedChunksHash, // path
  ChunkListUnreadable,         // path
  ChunkListDamaged,            // path
  ChunkListInvalid,            // path
  CouldNotBuildFromDisk,       // path
  NotEnoughDiskSpace,          // needed, free (sizes with their units, "3.2 GB")
  FolderHoldsLink,             // folder (the folder's label, itself worded), path
  FolderHoldsSpecialFile,      // folder, path

  // Play (play): failures, shown as the play error.
  GameDidNotStart,             // shown with its causes
  NotAnAddress,                // typed
  NoLobbyAddress,
  TunnelDidNotOpen,
  GameClosedEarly,
  GameTooSlow,
  HostLeft,                    // name
  HostNeverUp,                 // name

  // Play: the play status's titles and details.
  PlayingSolo,
  GameRunning,
  Hosting,
  FriendsJoinOnPort,           // port
  Playing,
  Joined,                      // address
  StartingYourGame,
  PartyJoinsWhenUp,
  HostingYourParty,
  WaitingForPlayers,           // names (joined by ", ")
  EveryoneConnected,
  WaitingForHost,              // name
  HostGameStarting,
  ConnectingTo,                // name
  LookingForPath,
  PlayingWith,                 // name
  DirectLink,
  ThroughLobby,
};

// One named parameter of a What: a name, a path, a number already written out. A size also
// gives its byte count, and the window writes it in the player's language ("1,5 GB").
struct Arg {
  std::string_view name;  // a literal
  std::string value;      // as the log shows it
  std::optional<std::uint64_t> bytes;
  bool operator==(const Arg&) const = default;
};
using Args = std::vector<Arg>;

// The value of the parameter `name`, or "" when there is none.
inline std::string_view arg_value(const Args& args, std::string_view name) {
  for (const auto& a : args)
    if (a.name == name) return a.value;
  return {};
}

struct Error {
  std::string message;               // the log's words for the outermost failure
  std::vector<std::string> causes;   // innermost last
  ErrorKind kind = ErrorKind::Failed;
  What what = What::None;            // what the player is told
  Args args;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::string cause) : message(std::move(msg)), causes{std::move(cause)} {}
  Error(ErrorKind k, std::string msg) : message(std::move(msg)), kind(k) {}
  Error(What w, Args a, std::string msg) : message(std::move(msg)), what(w), args(std::move(a)) {}
  Error(What w, Args a, std::string msg, std::string cause)
      : message(std::move(msg)), causes{std::move(cause)}, what(w), args(std::move(a)) {}

  // This error becomes the cause of a new outer failure; the kind stays.
  [[nodiscard]] Error wrap(What w, Args a, std::string outer) const {
    Error e(kind, std::move(outer));
    e.what = w;
    e.args = std::move(a);
    e.causes.reserve(causes.size() + 1);
    e.causes.push_back(message);
    e.causes.insert(e.causes.end(), causes.begin(), causes.end());
    return e;
  }
  // The same with nothing for the player's catalog (tools, and failures the player never sees).
  [[nodiscard]] Error wrap(std::string outer) const { return wrap(What::None, {}, std::move(outer)); }

  std::string_view arg(std::string_view name) const { return arg_value(args, name); }

  // The whole chain joined by ": ", as the log shows it.
  [[nodiscard]] std::string chain() const {
    std::string out = message;
    for (const auto& c : causes) {
      out += ": ";
      out += c;
    }
    return out;
  }

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace kestrune

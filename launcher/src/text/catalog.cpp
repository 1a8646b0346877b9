#include "text/catalog.h"

namespace kestrune::text {
namespace {

#if defined(__GNUC__)
// Every What has its words: one added without them does not build.
#pragma GCC diagnostic error "-Wswitch"
#endif

// The English of each What, with its parameters as "{name}"; nullptr: the message as it
// stands.
const char* pattern(What what) {
  switch (what) {
    case What::None: return nullptr;
    case What::LobbyRefused: return nullptr;

    case What::LobbyUnreachable: return "The lobby could not be reached.";
    case What::LobbyNoLongerAccepts: return "The lobby no longer accepts this sign-in.";

    case What::UpdateServerUnreachable: return "The update server could not be reached ({reason})";
    case What::ManifestUnreadable: return "could not read the manifest";
    case What::ManifestInvalid: return "the manifest is not valid";
    case What::ManifestFormat: return "this launcher reads release format {supported}, the update host sent format {sent}";
    case What::ManifestMalformedHash: return "the manifest has a malformed hash for {path}";
    case What::ManifestNoGame: return "the manifest does not list its game executable {path}";
    case What::ManifestPathOutside: return "the manifest names a path outside the game directory: {path}";
    case What::ManifestPathUnfit: return "the manifest names a path that cannot be a file name: {path}";
    case What::ManifestEmptyPath: return "the manifest lists a file with an empty path";
    case What::ManifestListedTwice: return "the manifest lists one file twice: {path} and {other}";
    case What::ManifestFileAndFolder: return "the manifest lists {path} both as a file and as a folder of {other}";
    case What::ManifestPartName: return "the manifest lists {path}, the name {other} is downloaded to";
    case What::SignatureUnreadable: return "could not read the release signature";
    case What::SignatureMissing: return "the release is not signed";
    case What::SignatureMismatch: return "the release signature does not match";
    case What::SignatureUntrusted: return "the release is signed by a key this launcher does not trust";
    case What::SignatureNoStamp: return "the release signature does not say its time and platform";
    case What::SignatureOtherPlatform: return "the release is signed for another platform ({platform})";
    case What::ReleaseOlder: return "the update host offered an older release than the one installed";
    case What::CouldNotDownload: return "could not download {path}";
    case What::DownloadStopped: return "the download of {path} stopped";
    case What::CouldNotWrite: return "could not write {path}";
    case What::ArrivedDamaged: return "{path} arrived damaged; try again";
    case What::CouldNotReplace: return "could not replace {path}";
    case What::CouldNotSetMode: return "could not set the mode of {path}";
    case What::CouldNotRecordInstalled: return "could not record the installed release";
    case What::CouldNotRecordInstalling: return "could not record the files being installed";
    case What::CouldNotReplaceLauncher: return "could not replace the launcher";
    case What::NewLauncherDidNotStart: return "the new launcher did not start";
    case What::FolderHoldsLink: return "{folder} holds a link at {path}; the update does not write through links";
    case What::FolderHoldsSpecialFile:
      return "{folder} holds a special file at {path}; the update writes only regular files";

    case What::GameDidNotStart: return "The game did not start";
    case What::NotAnAddress: return "\"{typed}\" is not an address this computer can find";
    case What::NoLobbyAddress: return "The lobby's address could not be found";
    case What::TunnelDidNotOpen: return "The tunnel did not open";
    case What::GameClosedEarly: return "The game closed before it was ready.";
    case What::GameTooSlow: return "The game took too long to start.";
    case What::HostLeft: return "{name} left before the game started.";
    case What::HostNeverUp: return "{name}'s game did not come up.";

    case What::PlayingSolo: return "Playing solo";
    case What::GameRunning: return "The game is running";
    case What::Hosting: return "Hosting";
    case What::FriendsJoinOnPort: return "Friends join your address on port {port}";
    case What::Playing: return "Playing";
    case What::Joined: return "Joined {address}";
    case What::StartingYourGame: return "Starting your game";
    case What::PartyJoinsWhenUp: return "Your party joins when it is up";
    case What::HostingYourParty: return "Hosting your party";
    case What::WaitingForPlayers: return "Waiting for {names}";
    case What::EveryoneConnected: return "Everyone is connected";
    case What::WaitingForHost: return "Waiting for {name}";
    case What::HostGameStarting: return "Their game is starting";
    case What::ConnectingTo: return "Connecting to {name}";
    case What::LookingForPath: return "Looking for the best path";
    case What::PlayingWith: return "Playing with {name}";
    case What::DirectLink: return "direct link";
    case What::ThroughLobby: return "through the lobby";
  }
  return nullptr;
}

// The folder labels the rooms below name their folders by, worded like any other text.
Args worded_args(const Args& args) {
  Args out = args;
  for (auto& a : out) {
    if (a.name != "folder") continue;
    if (a.value == "the game folder") a.value = tr("the game folder");
    else if (a.value == "the launcher's folder") a.value = tr("the launcher's folder");
  }
  return out;
}

}  // namespace

const char* tr(const char* english) { return english; }

std::string format(std::string_view pattern, const Args& args) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    if (c == '{') {
      const auto close = pattern.find('}', i + 1);
      if (close != std::string_view::npos) {
        out += arg_value(args, pattern.substr(i + 1, close - i - 1));
        i = close;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string words(What what, const Args& args) {
  const char* english = pattern(what);
  if (!english) return {};
  return format(tr(english), worded_args(args));
}

std::string told(const Error& error) {
  const char* english = pattern(error.what);
  if (!english) return error.message;
  std::string out = format(tr(english), worded_args(error.args));
  if (error.what == What::GameDidNotStart) {
    for (const auto& cause : error.causes) {
      out += ": ";
      out += cause;
    }
  }
  return out;
}

}  // namespace kestrune::text

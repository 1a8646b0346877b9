#include "text/catalog.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "text/embedded_catalogs.h"
#include "text/mo_catalog.h"
#include "text/pseudo.h"

namespace kestrune::text {
namespace {

#if defined(__GNUC__)
// Every What has its words: one added without them does not build.
#pragma GCC diagnostic error "-Wswitch"
#endif

// Marks an English text the catalogs translate where it is not looked up at once (the
// catalogs' extraction finds it by this name).
#define N_(english) english

// The English of each What, with its parameters as "{name}"; nullptr: the message as it
// stands.
const char* pattern(What what) {
  switch (what) {
    case What::None: return nullptr;
    case What::LobbyRefused: return nullptr;

    case What::LobbyUnreachable: return N_("The lobby could not be reached.");
    case What::LobbyNoLongerAccepts: return N_("The lobby no longer accepts this sign-in.");

    case What::UpdateServerUnreachable: return N_("The update server could not be reached ({reason})");
    case What::ManifestUnreadable: return N_("could not read the manifest");
    case What::ManifestInvalid: return N_("the manifest is not valid");
    case What::ManifestFormat: return N_("this launcher reads release format {supported}, the update host sent format {sent}");
    case What::ManifestMalformedHash: return N_("the manifest has a malformed hash for {path}");
    case What::ManifestNoGame: return N_("the manifest does not list its game executable {path}");
    case What::ManifestPathOutside: return N_("the manifest names a path outside the game directory: {path}");
    case What::ManifestPathUnfit: return N_("the manifest names a path that cannot be a file name: {path}");
    case What::ManifestEmptyPath: return N_("the manifest lists a file with an empty path");
    case What::ManifestListedTwice: return N_("the manifest lists one file twice: {path} and {other}");
    case What::ManifestFileAndFolder: return N_("the manifest lists {path} both as a file and as a folder of {other}");
    case What::ManifestPartName: return N_("the manifest lists {path}, the name {other} is downloaded to");
    case What::SignatureUnreadable: return N_("could not read the release signature");
    case What::SignatureMissing: return N_("the release is not signed");
    case What::SignatureMismatch: return N_("the release signature does not match");
    case What::SignatureUntrusted: return N_("the release is signed by a key this launcher does not trust");
    case What::SignatureNoStamp: return N_("the release signature does not say its time and platform");
    case What::SignatureOtherPlatform: return N_("the release is signed for another platform ({platform})");
    case What::ReleaseOlder: return N_("the update host offered an older release than the one installed");
    case What::CouldNotDownload: return N_("could not download {path}");
    case What::DownloadStopped: return N_("the download of {path} stopped");
    case What::CouldNotWrite: return N_("could not write {path}");
    case What::ArrivedDamaged: return N_("{path} arrived damaged; try again");
    case What::ManifestMalformedChunksHash: return N_("the manifest has a malformed chunk list hash for {path}");
    case What::ChunkListUnreadable: return N_("could not download the chunk list of {path}");
    case What::ChunkListDamaged: return N_("the chunk list of {path} arrived damaged; try again");
    case What::ChunkListInvalid: return N_("the chunk list of {path} is not valid");
    case What::CouldNotBuildFromDisk: return N_("{path} could not be built from the files on disk; try again");
    case What::NotEnoughDiskSpace: return N_("Not enough disk space: the update needs {needed}, {free} is free");
    case What::CouldNotReplace: return N_("could not replace {path}");
    case What::CouldNotSetMode: return N_("could not set the mode of {path}");
    case What::CouldNotRecordInstalled: return N_("could not record the installed release");
    case What::CouldNotRecordInstalling: return N_("could not record the files being installed");
    case What::CouldNotReplaceLauncher: return N_("could not replace the launcher");
    case What::NewLauncherDidNotStart: return N_("the new launcher did not start");
    case What::FolderHoldsLink: return N_("{folder} holds a link at {path}; the update does not write through links");
    case What::FolderHoldsSpecialFile:
      return N_("{folder} holds a special file at {path}; the update writes only regular files");

    case What::GameDidNotStart: return N_("The game did not start");
    case What::NotAnAddress: return N_("\"{typed}\" is not an address this computer can find");
    case What::NoLobbyAddress: return N_("The lobby's address could not be found");
    case What::TunnelDidNotOpen: return N_("The tunnel did not open");
    case What::GameClosedEarly: return N_("The game closed before it was ready.");
    case What::GameTooSlow: return N_("The game took too long to start.");
    case What::HostLeft: return N_("{name} left before the game started.");
    case What::HostNeverUp: return N_("{name}'s game did not come up.");

    case What::PlayingSolo: return N_("Playing solo");
    case What::GameRunning: return N_("The game is running");
    case What::Hosting: return N_("Hosting");
    case What::FriendsJoinOnPort: return N_("Friends join your address on port {port}");
    case What::Playing: return N_("Playing");
    case What::Joined: return N_("Joined {address}");
    case What::StartingYourGame: return N_("Starting your game");
    case What::PartyJoinsWhenUp: return N_("Your party joins when it is up");
    case What::HostingYourParty: return N_("Hosting your party");
    case What::WaitingForPlayers: return N_("Waiting for {names}");
    case What::EveryoneConnected: return N_("Everyone is connected");
    case What::WaitingForHost: return N_("Waiting for {name}");
    case What::HostGameStarting: return N_("Their game is starting");
    case What::ConnectingTo: return N_("Connecting to {name}");
    case What::LookingForPath: return N_("Looking for the best path");
    case What::PlayingWith: return N_("Playing with {name}");
    case What::DirectLink: return N_("direct link");
    case What::ThroughLobby: return N_("through the lobby");
  }
  return nullptr;
}

// The folder labels the rooms below name their folders by, worded like any other text, and
// sizes written in the language's numbers and units.
Args worded_args(const Args& args) {
  Args out = args;
  for (auto& a : out) {
    if (a.bytes) a.value = size(*a.bytes);
    if (a.name != "folder") continue;
    if (a.value == "the game folder") a.value = tr("the game folder");
    else if (a.value == "the launcher's folder") a.value = tr("the launcher's folder");
  }
  return out;
}

// The language spoken: its code, its catalog (none for English and the pseudo-language),
// and its direction. Made once per language and kept for the program's life, so a text
// handed out stays valid.
struct Language {
  std::string code;
  std::optional<MoCatalog> catalog;
  bool pseudo = false;
  bool rtl = false;
  // The pseudo-language's texts, made on first use.
  mutable std::mutex pseudo_mutex;
  mutable std::unordered_map<std::string, std::unique_ptr<std::string>> pseudo_texts;

  const char* made_long(const char* english) const {
    std::lock_guard lock(pseudo_mutex);
    auto& slot = pseudo_texts[english];
    if (!slot) slot = std::make_unique<std::string>(pseudo_text(english));
    return slot->c_str();
  }
};

bool writes_right_to_left(std::string_view code) {
  const std::string_view lang = code.substr(0, code.find('-'));
  return lang == "ar" || lang == "he" || lang == "fa" || lang == "ur";
}

std::mutex& languages_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::string, std::unique_ptr<Language>>& languages() {
  static std::unordered_map<std::string, std::unique_ptr<Language>> all;
  return all;
}
const Language& english() {
  static const Language* e = [] {
    auto l = std::make_unique<Language>();
    l->code = std::string(kEnglish);
    const Language* p = l.get();
    std::lock_guard lock(languages_mutex());
    languages()[l->code] = std::move(l);
    return p;
  }();
  return *e;
}
std::atomic<const Language*> g_current{nullptr};

const Language& current() {
  const Language* l = g_current.load(std::memory_order_acquire);
  return l ? *l : english();
}

// The compiled catalog of `code`, read once; nothing for a code no catalog has.
const Language* load(std::string_view code) {
  if (code == kEnglish) return &english();
  std::lock_guard lock(languages_mutex());
  auto& slot = languages()[std::string(code)];
  if (slot) return slot.get();
  auto l = std::make_unique<Language>();
  l->code = std::string(code);
  if (code == kPseudo) {
    l->pseudo = true;
  } else {
    for (std::size_t i = 0; i < kestrune_catalog_count; ++i) {
      const auto& e = kestrune_catalogs[i];
      if (e.code != code) continue;
      l->catalog = MoCatalog::read(e.data, e.size);
    }
    if (!l->catalog) {
      languages().erase(std::string(code));
      return nullptr;
    }
  }
  l->rtl = writes_right_to_left(code);
  slot = std::move(l);
  return slot.get();
}

// `text` as a NUL-ended string that lives as long as the catalog: the catalog's texts are
// followed by a NUL in the MO file itself.
const char* c_text(std::string_view text) { return text.data(); }

}  // namespace

std::vector<std::string> available_languages() {
  std::vector<std::string> out{std::string(kEnglish)};
  for (std::size_t i = 0; i < kestrune_catalog_count; ++i) out.emplace_back(kestrune_catalogs[i].code);
  return out;
}

std::string use_language(std::string_view code) {
  const Language* l = load(code);
  if (!l) l = &english();
  g_current.store(l, std::memory_order_release);
  return l->code;
}

std::string current_language() { return current().code; }
bool right_to_left() { return current().rtl; }

const char* tr(const char* english) {
  const Language& l = current();
  if (l.pseudo) return l.made_long(english);
  if (l.catalog)
    if (auto t = l.catalog->find(english)) return c_text(*t);
  return english;
}

const char* trc(const char* context, const char* english) {
  const Language& l = current();
  if (l.catalog)
    if (auto t = l.catalog->find(english, context)) return c_text(*t);
  return english;
}

const char* trn(const char* singular, const char* plural, std::uint64_t n) {
  const Language& l = current();
  const char* chosen = n == 1 ? singular : plural;
  if (l.pseudo) return l.made_long(chosen);
  if (l.catalog)
    if (auto t = l.catalog->find_plural(singular, n)) return c_text(*t);
  return chosen;
}

std::string size(std::uint64_t bytes) {
  if (bytes < 1000)
    return format(trn("{count} byte", "{count} bytes", bytes), {{"count", std::to_string(bytes)}});
  const char* const units[] = {N_("{size} kB"), N_("{size} MB"), N_("{size} GB"), N_("{size} TB"), N_("{size} PB")};
  double v = static_cast<double>(bytes) / 1000;
  int u = 0;
  while (v >= 999.95 && u < 4) {
    v /= 1000;
    ++u;
  }
  return format(tr(units[u]), {{"size", decimal(v, v < 99.95 ? 1 : 0)}});
}

std::string decimal(double value, int decimals) {
  char buf[64];
  if (!std::isfinite(value)) value = 0.0;
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string out = buf;
  // The C library's own separator is the C locale's: always a point.
  if (auto dot = out.find('.'); dot != std::string::npos) out.replace(dot, 1, trc("decimal separator", "."));
  return out;
}

std::string format(std::string_view pattern, const Args& args) {
  // Right to left, each value stands in its own direction (first strong isolate ... pop
  // directional isolate), so a version "0.1.0-demo" or a path is not reordered by the
  // sentence around it.
  const bool isolate = right_to_left();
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
        if (isolate) out += "\u2068";
        out += arg_value(args, pattern.substr(i + 1, close - i - 1));
        if (isolate) out += "\u2069";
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

std::vector<const char*> what_patterns() {
  std::vector<const char*> out;
  // Past the last What, pattern() has nothing.
  for (std::uint16_t w = 0; w < 1024; ++w)
    if (const char* p = pattern(static_cast<What>(w))) out.push_back(p);
  return out;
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

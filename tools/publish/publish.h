// Turning a folder into a release: OUT/<platform>/manifest.json and the content-addressed
// file store OUT/blobs/<sha256>. Blocking; one thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "platform/error.h"

namespace kestrune::publish {

struct Options {
  std::filesystem::path game_dir;
  std::string game;  // manifest path of the game executable, relative to game_dir
  std::filesystem::path launcher;
  std::string version;
  std::vector<std::string> notes;
  std::string platform;  // "linux" or "windows"
  std::filesystem::path out;
};

// Reads the command line (without the program name); the error explains the misuse.
Result<Options> parse_arguments(const std::vector<std::string>& args);

struct Summary {
  Manifest manifest;
  std::size_t blobs_written = 0;
  bool manifest_written = false;  // false when the same manifest was already there
};

// Publishes the release. Nothing that exists is rewritten with the same content, so a
// second run over the same folder changes nothing.
Result<Summary> publish_release(const Options& options);

}  // namespace kestrune::publish

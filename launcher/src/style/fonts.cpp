#include "style/fonts.h"

#include <imgui_internal.h>  // ImTextCharFromUtf8
#include <stb_image.h>

#include <bitset>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/log.h"
#include "platform/mapped_file.h"
#include "style/font_face.h"
#include "style/system_fonts.h"

extern const unsigned char kestrune_font_ttf[];
extern const std::size_t kestrune_font_ttf_size;
extern const unsigned char kestrune_key_art_jpg[];
extern const std::size_t kestrune_key_art_jpg_size;

namespace kestrune::ui {
namespace {

// The toolkit's characters are 16-bit: the Basic Multilingual Plane is all it can draw.
constexpr std::size_t kCodeSpace = 0x10000;
// Characters taken in beyond the base set. Each one costs a glyph at every text size, so
// a flood of distinct characters (a hostile release note) cannot grow the atlas without
// bound; the window shows far fewer at any one time.
constexpr std::size_t kMaxExtra = 3000;
// Sizes from here up are the wordmark's, which draws only its own capitals.
constexpr float kDisplaySize = 40.0f;

using CodeSet = std::bitset<kCodeSpace>;

// What the atlas holds before any text arrives: Latin-1 and the marks the window draws
// itself (dashes of the minimize button, bullet, ellipsis of cut text, password mask).
const ImWchar kBaseRanges[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2022, 0x2022, 0x2026, 0x2026, 0x25CF, 0x25CF, 0};
const ImWchar kWordmarkRanges[] = {0x0020, 0x007E, 0};

const FaceGlyphs& embedded_glyphs() {
  static const std::unique_ptr<FaceGlyphs> glyphs = FaceGlyphs::read(kestrune_font_ttf, kestrune_font_ttf_size, 0);
  return *glyphs;
}

// A system font that stands in for the embedded face, mapped for the program's lifetime:
// the atlas reads it again at every rebuild.
struct Fallback {
  FontFile file;
  MappedFile data;
  std::unique_ptr<FaceGlyphs> glyphs;
  CodeSet chars;  // the characters it is asked for
};

// Which face draws which character the embedded face lacks, for the whole process: the
// answer does not change while the program runs, so each character is asked about once.
struct StandIns {
  std::vector<std::unique_ptr<Fallback>> fallbacks;
  CodeSet settled;  // asked about already (drawn by a fallback, or by none)
};
StandIns stand_ins;

std::string code_point_name(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// Finds faces for characters the embedded face lacks; returns those that none can draw.
std::vector<char32_t> find_stand_ins(const std::vector<char32_t>& lacking) {
  std::vector<char32_t> left;
  for (char32_t c : lacking) {
    bool found = false;
    for (auto& f : stand_ins.fallbacks) {
      if (f->glyphs->has(c)) {
        f->chars.set(c);
        found = true;
        break;
      }
    }
    if (!found) left.push_back(c);
  }
  if (left.empty()) return left;

  for (const FontFile& file : fallback_font_files(left)) {
    bool known = false;
    for (auto& f : stand_ins.fallbacks) known = known || f->file == file;
    if (known) continue;
    auto mapped = MappedFile::open(file.path);
    if (!mapped) continue;
    auto f = std::make_unique<Fallback>();
    f->file = file;
    f->data = std::move(*mapped);
    f->glyphs = FaceGlyphs::read(f->data.data(), f->data.size(), file.index);
    if (!f->glyphs) continue;
    std::vector<char32_t> still;
    for (char32_t c : left) {
      if (f->glyphs->has(c)) f->chars.set(c);
      else still.push_back(c);
    }
    if (still.size() < left.size()) stand_ins.fallbacks.push_back(std::move(f));
    left = std::move(still);
    if (left.empty()) break;
  }
  return left;
}

// Per context: the faces live in the context's atlas.
struct Faces {
  ImFont* sized[std::size(kFontSizes)] = {};
  ImFont* mono = nullptr;
  ImGuiContext* owner = nullptr;
  float scale = 1.0f;
  bool rescale = false;
  CodeSet wanted;                 // every character the atlas is built for
  std::vector<char32_t> pending;  // met since the last build
  std::size_t extra = 0;
  bool told_full = false;
  // Glyph ranges must outlive the atlas's build: the embedded face's, then one per fallback.
  std::vector<ImVector<ImWchar>> ranges;
};
Faces faces;

ImVector<ImWchar> ranges_of(const CodeSet& set) {
  ImFontGlyphRangesBuilder builder;
  for (std::size_t c = 0; c < kCodeSpace; ++c)
    if (set.test(c)) builder.AddChar(static_cast<ImWchar>(c));
  ImVector<ImWchar> out;
  builder.BuildRanges(&out);
  return out;
}

// The toolkit copies the font data of every face it does not own, once per size. Told it
// owns the data it copies nothing, and told otherwise right after, it frees nothing:
// the data (the program's constant, or a mapped file) outlives every atlas.
ImFont* add_face(const unsigned char* data, std::size_t size, float px, ImFontConfig cfg, const ImWchar* ranges) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  cfg.FontDataOwnedByAtlas = true;
  ImFont* f = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), px, &cfg, ranges);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return f;
}

void build_atlas() {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  const float scale = faces.scale;

  faces.ranges.clear();
  faces.ranges.push_back(ranges_of(faces.wanted));
  std::vector<const Fallback*> merged;
  for (const auto& f : stand_ins.fallbacks) {
    const CodeSet mine = f->chars & faces.wanted;
    if (mine.none()) continue;
    faces.ranges.push_back(ranges_of(mine));
    merged.push_back(f.get());
  }

  for (std::size_t i = 0; i < std::size(kFontSizes); ++i) {
    const bool display = kFontSizes[i] >= kDisplaySize;
    ImFontConfig cfg;
    cfg.OversampleH = display ? 1 : 2;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    const float px = kFontSizes[i] * scale;
    faces.sized[i] = add_face(kestrune_font_ttf, kestrune_font_ttf_size, px, cfg,
                              display ? kWordmarkRanges : faces.ranges[0].Data);
    faces.sized[i]->Scale = 1.0f / scale;
    if (display) continue;
    // Merged behind the embedded face: the toolkit takes a glyph from the first face of
    // the font that has it.
    for (std::size_t k = 0; k < merged.size(); ++k) {
      ImFontConfig more = cfg;
      more.MergeMode = true;
      more.FontNo = merged[k]->file.index;
      add_face(merged[k]->data.data(), merged[k]->data.size(), px, more, faces.ranges[k + 1].Data);
    }
  }
  ImFontConfig mono_cfg;
  mono_cfg.SizePixels = 13.0f * scale;
  faces.mono = io.Fonts->AddFontDefault(&mono_cfg);
  faces.mono->Scale = 1.0f / scale;

  io.FontDefault = font(16.0f);
  io.Fonts->Build();
}

float sane_scale(float s) { return s > 0.0f && std::isfinite(s) ? s : 1.0f; }

}  // namespace

void build_fonts(float raster_scale) {
  faces = {};
  faces.owner = ImGui::GetCurrentContext();
  faces.scale = sane_scale(raster_scale);
  for (const ImWchar* r = kBaseRanges; r[0]; r += 2)
    for (unsigned c = r[0]; c <= r[1]; ++c) faces.wanted.set(c);
  build_atlas();
}

void use_text(std::string_view utf8) {
  if (faces.owner == nullptr || faces.owner != ImGui::GetCurrentContext()) return;
  const char* s = utf8.data();
  const char* end = s + utf8.size();
  while (s < end) {
    if (static_cast<unsigned char>(*s) < 0x80) {  // ASCII is always there
      ++s;
      continue;
    }
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    s += n > 0 ? n : 1;
    if (c >= kCodeSpace || faces.wanted.test(c)) continue;
    if (faces.extra >= kMaxExtra) {
      if (!faces.told_full) log_line("the font atlas is full; further new characters are not drawn");
      faces.told_full = true;
      continue;
    }
    faces.wanted.set(c);
    faces.pending.push_back(static_cast<char32_t>(c));
    ++faces.extra;
  }
}

void set_raster_scale(float raster_scale) {
  raster_scale = sane_scale(raster_scale);
  if (raster_scale == faces.scale) return;
  faces.scale = raster_scale;
  faces.rescale = true;
}

float raster_scale() { return faces.scale; }

bool fonts_need_rebuild() {
  return faces.owner == ImGui::GetCurrentContext() && (faces.rescale || !faces.pending.empty());
}

bool rebuild_fonts_if_needed() {
  if (!fonts_need_rebuild()) return false;
  bool grows = faces.rescale;
  std::vector<char32_t> unsettled;
  for (char32_t c : faces.pending) {
    if (embedded_glyphs().has(c)) {
      grows = true;
    } else if (!stand_ins.settled.test(c)) {
      unsettled.push_back(c);
    } else {
      for (const auto& f : stand_ins.fallbacks) grows = grows || f->chars.test(c);
    }
  }
  faces.pending.clear();
  faces.rescale = false;
  if (!unsettled.empty()) {
    const std::vector<char32_t> none = find_stand_ins(unsettled);
    for (char32_t c : unsettled) stand_ins.settled.set(c);
    grows = grows || none.size() < unsettled.size();
    if (!none.empty()) {
      std::string names;
      for (std::size_t i = 0; i < none.size() && i < 8; ++i) names += " " + code_point_name(none[i]);
      if (none.size() > 8) names += " and " + std::to_string(none.size() - 8) + " more";
      log_line("no installed font can draw these characters:" + names);
    }
  }
  if (!grows) return false;
  build_atlas();
  return true;
}

GlyphSource glyph_source(char32_t c) {
  if (embedded_glyphs().has(c)) return {GlyphSource::Kind::Embedded, {}};
  if (c < kCodeSpace)
    for (const auto& f : stand_ins.fallbacks)
      if (f->chars.test(c)) return {GlyphSource::Kind::System, f->file.path};
  return {};
}

ImFont* font(float size) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < std::size(kFontSizes); ++i)
    if (std::fabs(kFontSizes[i] - size) < std::fabs(kFontSizes[best] - size)) best = i;
  return faces.sized[best] ? faces.sized[best] : ImGui::GetFont();
}

ImFont* mono_font() { return faces.mono ? faces.mono : ImGui::GetFont(); }

Image decode_key_art() {
  Image img;
  int channels = 0;
  unsigned char* px = stbi_load_from_memory(kestrune_key_art_jpg, static_cast<int>(kestrune_key_art_jpg_size),
                                            &img.width, &img.height, &channels, 4);
  if (px) {
    img.rgba.assign(px, px + static_cast<std::size_t>(img.width) * img.height * 4);
    stbi_image_free(px);
  }
  return img;
}

}  // namespace kestrune::ui
